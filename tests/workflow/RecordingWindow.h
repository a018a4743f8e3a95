#pragma once

#include "WindowOperations.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

using Events = std::vector<std::string>;

// The events of several steps, one after the other.
inline Events Concat(std::initializer_list<Events> parts) {
    Events all;
    for (const Events& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A window that records every operation, in order, as one readable event each:
// "clear", "journal <text>", "field <name> <text>", "visible <button> 0|1", "commands 0|1",
// "process", "box <text>". Texts are recorded as given, NUL bytes included.
class RecordingWindow : public WindowOperations {
public:
    std::map<InputField, std::string> inputs{{InputField::Host, "127.0.0.1"},
                                             {InputField::Port, "2000"},
                                             {InputField::CommandName, "commande"},
                                             {InputField::CommandValue, "donnee"}};
    Events events;
    // Runs inside ProcessMessages, as a click queued during a handler would.
    std::function<void()> onProcessMessages;
    // Runs after a journal line is recorded; may throw, as a failing window operation would.
    std::function<void(const std::string&)> onAppend;

    std::string ReadFieldText(InputField field) override { return inputs.at(field); }
    void SetFieldText(OutputField field, const std::string& text) override {
        events.push_back("field " + Name(field) + " " + text);
    }
    void AppendJournalLine(const std::string& text) override {
        events.push_back("journal " + text);
        if (onAppend) {
            onAppend(text);
        }
    }
    void ClearJournal() override { events.push_back("clear"); }
    void SetButtonVisible(ToggledButton button, bool visible) override {
        events.push_back("visible " + Name(button) + (visible ? " 1" : " 0"));
    }
    void SetCommandsEnabled(bool enabled) override {
        events.push_back(enabled ? "commands 1" : "commands 0");
    }
    void ProcessMessages() override {
        events.push_back("process");
        if (onProcessMessages) {
            onProcessMessages();
        }
    }
    void ShowMessage(const std::string& text) override { events.push_back("box " + text); }

private:
    static std::string Name(OutputField field) {
        switch (field) {
        case OutputField::Temperature:
            return "Temperature";
        case OutputField::CommandReply:
            return "CommandReply";
        case OutputField::CommandCaption:
            return "CommandCaption";
        }
        return "?";
    }
    static std::string Name(ToggledButton button) {
        switch (button) {
        case ToggledButton::Connect:
            return "Connect";
        case ToggledButton::Disconnect:
            return "Disconnect";
        case ToggledButton::ReadTemperature:
            return "ReadTemperature";
        }
        return "?";
    }
};
