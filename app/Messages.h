// Every message the tool shows, in both languages. The language is chosen by
// EnglishUi at the moment a message is shown.
#pragma once
#include <string>

enum class MessageId {
    PortNone,        // "None" in the port list at a job start
    OpenFailedFont,  // the port does not open: font job
    OpenFailedMcu,   // ... MCU job
    OpenFailedBt,    // ... Bluetooth job
    NoUpgradeFile,   // font or MCU job started without a loaded file
    NoDfuFile,       // Bluetooth job started without a *.dfu
    LoadFailed,      // a *.pack or *.fot refused by its chooser
    TimeOut,         // the third counted time-out of any job
    UpgradeSuccess,  // font or MCU job done
    IdCodeWrong,     // the radio refused the MCU file's ID code
    DfuStartFailed,  // the outside Bluetooth program did not start
};

enum class MessageForm { Simple, Box };

struct MessageText {
    MessageForm form;
    const char* text;
    const char* caption;  // boxes only
    unsigned flags;       // boxes only
};

// The message in the language that EnglishUi selects now.
MessageText MessageOf(MessageId id);

// Shows the message as a simple message or a message box.
void ShowUserMessage(MessageId id);
