#pragma once

#include <string>

// The fields the presenter reads: what the operator typed. The free command is sent as
// CommandName=CommandValue.
enum class InputField { Host, Port, CommandName, CommandValue };

// The texts the presenter writes: the temperature read, the free command's reply, and the
// caption that shows the free command as it will be sent.
enum class OutputField { Temperature, CommandReply, CommandCaption };

// The buttons whose visibility the connection workflow switches; ReadTemperature asks Temp=?.
enum class ToggledButton { Connect, Disconnect, ReadTemperature };

// Everything the presenter may do to the window. All texts are Windows-1252 bytes; the window
// converts them at its widgets. Every call runs on the user-interface thread.
class WindowOperations {
public:
    virtual ~WindowOperations() = default;

    // The field's whole text at this moment.
    virtual std::string ReadFieldText(InputField field) = 0;
    // Nothing when equal to what is shown; otherwise shows the text up to its first NUL.
    virtual void SetFieldText(OutputField field, const std::string& text) = 0;
    // Adds the text as the journal's new last line (shown up to its first NUL).
    virtual void AppendJournalLine(const std::string& text) = 0;
    virtual void ClearJournal() = 0;
    virtual void SetButtonVisible(ToggledButton button, bool visible) = 0;
    // Enables or disables the command group: the four buttons tagged 99, in window order.
    virtual void SetCommandsEnabled(bool enabled) = 0;
    // Handles the window messages already queued, then returns at once.
    virtual void ProcessMessages() = 0;
    // Modal box with the application title and one OK; returns when the operator closed it.
    virtual void ShowMessage(const std::string& text) = 0;
};
