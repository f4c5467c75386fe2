// File dialogs and simple messages, with the test seam that stands in for
// the file dialogs: a file chooser. Messages go through the message boxes of
// the application (platform/vcl/Forms.h) and their sink.
#pragma once
#include "platform/vcl/Classes.h"
#include "platform/vcl/Forms.h"

#include <optional>

// Opens a file. Filter is "description|pattern|description|pattern..."
// ("Archive Files(*.fot)|*.fot").
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
    String ClassName() const override { return "TOpenDialog"; }
    String Filter;
    String FileName;  // the chosen path, exactly as the file system names it
    // Asks for a file; true with FileName set when one was chosen, false on cancel.
    bool Execute();
};

// The main window carries a save dialog that nothing opens: a plain holder
// of the setting its form resource gives it.
class TSaveDialog : public TComponent {
public:
    explicit TSaveDialog(TComponent* owner) : TComponent(owner) {}
    String ClassName() const override { return "TSaveDialog"; }
    String DefaultExt;
};

// The filter as the toolkit writes it: "Archive Files(*.fot)|*.fot" becomes
// "Archive Files(*.fot)"; a description without its pattern gets " (pattern)".
String ToolkitFilter(const String& filter);

// A simple message: the text and OK, no icon, the window title as its title.
void ShowMessage(const String& text);

// Test seam: while a chooser is installed every file dialog asks it instead
// of the user: a path, or nullopt for a cancel. An empty function restores
// the real dialogs.
using TFileChooser = std::function<std::optional<String>(const TOpenDialog& dialog)>;
void SetFileChooser(TFileChooser chooser);
