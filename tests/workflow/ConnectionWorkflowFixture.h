/*
 * Pairs a recording window with a scripted module and spells out, event by event, what a
 * connection attempt should do to that window. A test scripts the module, calls StartModule,
 * clicks, and compares window.events with Attempt followed by Established or Failed.
 */
#pragma once

#include "OperatorTexts.h"
#include "ScriptedModule.h"
#include "WiredWindowTest.h"

#include <string>

// A recording window wired to its client, and a scripted module that each test scripts first.
class ConnectionWorkflowTest : public WiredWindowTest {
protected:
    void TypePort(const std::string& port) { window.inputs[InputField::Port] = port; }
    void TypePort(int port) { TypePort(std::to_string(port)); }
    // Starts the module's script and types its port.
    void StartModule() {
        module.Start();
        TypePort(module.Port());
    }
    std::string ModulePort() const { return std::to_string(module.Port()); }

    // The port stays text because the journal repeats it as typed: "$7D0" is expected as "$7D0",
    // not as 2000.
    Events Attempt(const std::string& port) {
        return {"clear",
                "journal " +
                    Windows1252("Client envoie -> Demande connexion Tcp à 127.0.0.1 Port ") + port,
                "journal - Client demande : Patientez ?", "process"};
    }
    static Events Established(const std::string& greeting) {
        return {"visible Connect 0",
                "visible Disconnect 1",
                "visible ReadTemperature 1",
                "journal " + Windows1252("- Client dit : Connexion établie"),
                Replies() + greeting,
                "commands 1"};
    }
    static std::string DisconnectedLine() {
        return "journal " + Windows1252("- Client dit -> deconnecté.");
    }
    // `message` must already be in Windows-1252. The host is fixed, so a test that types another
    // one has to list its events itself.
    static Events Failed(const std::string& port, const std::string& message) {
        return {"journal - Client dit : Erreur Tcp sur -> 127.0.0.1 Port " + port, "process",
                "commands 1", "box " + message};
    }

    ScriptedModule module;
};
