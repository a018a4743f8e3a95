#pragma once

#include "ByteText.h"
#include "Raises.h"
#include "ScriptedModule.h"
#include "TIdTCPClient.h"
#include "TcpErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The operator-visible texts, written as the operator reads them.
inline const std::string NotConnected = Windows1252("Non connecté");
inline const std::string ClosedGracefully = Windows1252("La connexion s'est terminée proprement.");
inline const std::string AlreadyConnected = Windows1252("Déjà connecté.");
inline const std::string ConnectTimeout = Windows1252("Délai de connexion.");
inline const std::string ReadTimeoutMessage = Windows1252("Délai de lecture");
inline const std::string LineTooLong = Windows1252("Longueur de ligne maximum dépassée.");

// A client aimed at a scripted module, recording its events in order.
class TcpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.Host = "127.0.0.1";
        client.Port = module.Port();
        client.OnDisconnected = [this] { events.push_back("OnDisconnected"); };
    }

    // Starts the module's script and connects without reading anything.
    void StartAndConnect() {
        module.Start();
        client.Connect(300);
    }

    ScriptedModule module;
    TIdTCPClient client; // after the module: closed first, so the module sees its close
    std::vector<std::string> events;
};
