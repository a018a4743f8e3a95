#pragma once

#include "ByteText.h"
#include "ConnectionWorkflow.h"
#include "ModuleLink.h"
#include "RecordingWindow.h"
#include "TIdTCPClient.h"

#include <gtest/gtest.h>

#include <string>

// A recording window and its module link, as the main window has them, with the events that
// both workflows' tests expect.
class WiredWindowTest : public ::testing::Test {
protected:
    WiredWindowTest() { client.ReadTimeout = 2000; }

    // What the disconnected handler does to the window.
    static Events DisconnectedLook() {
        return {"visible Connect 1", "visible Disconnect 0", "visible ReadTemperature 1",
                "commands 0"};
    }
    // The journal event of a line from the module, before its text.
    static std::string Replies() { return "journal " + Windows1252(">>> Serveur répond -> "); }

    RecordingWindow window;
    ModuleLink link{window};
    TIdTCPClient& client = link.Client();
    ConnectionWorkflow& connection = link.Connection();
};
