/*
 * Keeps a window's visible state in plain containers, so a run of handlers can be judged by
 * reading the members afterwards. Inputs are filled in from outside; the other members change
 * through the overrides.
 */
#pragma once

#include "WindowOperations.h"

#include <map>
#include <string>
#include <vector>

// A window reduced to its state: what the operator would see after each handler.
class WindowState : public WindowOperations {
public:
    std::map<InputField, std::string> inputs;
    std::vector<std::string> journal;
    std::map<OutputField, std::string> fields;
    std::map<ToggledButton, bool> visible{{ToggledButton::Connect, true},
                                          {ToggledButton::Disconnect, false},
                                          {ToggledButton::ReadTemperature, true}};
    bool commandsEnabled = false;
    std::vector<std::string> boxes;

    // A field nobody has filled reads as empty text, because operator[] inserts an empty entry for
    // it.
    std::string ReadFieldText(InputField field) override { return inputs[field]; }
    void SetFieldText(OutputField field, const std::string& text) override {
        // Text ends at the first NUL, so "21.5\0x" is kept as "21.5"; without a NUL, find gives
        // npos and substr keeps everything.
        fields[field] = text.substr(0, text.find('\0'));
    }
    void AppendJournalLine(const std::string& text) override { journal.push_back(text); }
    void ClearJournal() override { journal.clear(); }
    void SetButtonVisible(ToggledButton button, bool shown) override { visible[button] = shown; }
    void SetCommandsEnabled(bool enabled) override { commandsEnabled = enabled; }
    void ProcessMessages() override {}
    void ShowMessage(const std::string& text) override { boxes.push_back(text); }
};
