// File dialogs and simple messages, with the test seams that stand in for
// the modal boxes: a message sink and a file chooser.
#pragma once
#include "platform/vcl/Classes.h"

#include <optional>

// Opens a file. Filter is "description|pattern|description|pattern..."
// ("Archive Files(*.fot)|*.fot").
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
    String ClassName() const override { return "TOpenDialog"; }
    String Filter;
    String FileName;  // the chosen path, exactly as the file system names it
    String DefaultExt;  // carried as the form resource sets it; no dialog applies it
    // Asks for a file; true with FileName set when one was chosen, false on cancel.
    virtual bool Execute();
};

class TSaveDialog : public TOpenDialog {
public:
    using TOpenDialog::TOpenDialog;
    String ClassName() const override { return "TSaveDialog"; }
    bool Execute() override;
};

// The filter as the toolkit writes it: "Archive Files(*.fot)|*.fot" becomes
// "Archive Files(*.fot)"; a description without its pattern gets " (pattern)".
String ToolkitFilter(const String& filter);

// A simple message: the text and OK, no icon, the window title as its title.
void ShowMessage(const String& text);

// One message shown to the user, as a test sees it.
struct TShownMessage {
    String Form;      // "ShowMessage" or "MessageBox"
    String Text;
    String Caption;   // the box's title
    unsigned Flags = 0;
    bool operator==(const TShownMessage&) const = default;
};

// Test seam: while a sink is installed every message goes to it instead of
// a modal box (and the box's answer is OK). An empty function restores the
// real boxes.
using TMessageSink = std::function<void(const TShownMessage&)>;
void SetMessageSink(TMessageSink sink);

// Test seam: while a chooser is installed every file dialog asks it instead
// of the user: a path, or nullopt for a cancel. An empty function restores
// the real dialogs.
using TFileChooser = std::function<std::optional<String>(const TOpenDialog& dialog)>;
void SetFileChooser(TFileChooser chooser);

// The path through which every message goes; used by TApplication too.
void ShowMessageBox(const TShownMessage& message);
