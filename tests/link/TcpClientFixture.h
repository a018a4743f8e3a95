#pragma once

#include "ByteText.h"
#include "OperatorTexts.h"
#include "Raises.h"
#include "ScriptedModule.h"
#include "TIdTCPClient.h"
#include "TcpErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
