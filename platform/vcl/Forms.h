// The form (a top-level window that receives messages) and the application
// object with its event loop, message boxes and exception display.
#pragma once
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"
#include "platform/window.h"

#include <chrono>
#include <exception>

enum class TPosition { poDesigned, poDesktopCenter };

struct TBorderIcons {
    bool SystemMenu = true;
    bool Minimize = true;
    bool Maximize = true;
    bool operator==(const TBorderIcons&) const = default;
};

struct TFontSettings {
    String Name = "Tahoma";
    int Height = -11;  // negative: character height in pixels
    TColor Color = clWindowText;
};

struct TFormExtras;  // the watch of the device folder and the canvas view
struct TTimerImpl;

class TForm : public TWinControl, public TWindow {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;
    String ClassName() const override { return "TForm"; }

    // Caption() is the window title.
    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientSize(int width, int height);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(const TBorderIcons& icons);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    const TFontSettings& Font() const { return font_; }
    void SetFont(const TFontSettings& font);
    TColor Color = clBtnFace;

    TNotifyEvent OnShow;
    // Shows the window (OnShow runs first, once per showing).
    void Show();
    // Closes the window; the main form's close ends the event loop.
    void Close();
    bool Showing() const;

    TCanvas* Canvas() { return canvas_.get(); }
    // Repaints the whole window: what the canvas showed is gone.
    void Invalidate();

    // Every message handed to the window (WM_PORT_BYTE from the reader
    // thread, WM_DEVICECHANGE from the device watch) arrives here and goes
    // on to Dispatch.
    void WndProc(TMessage& message) override;
    // The message map; the default handles nothing.
    virtual void Dispatch(TMessage& message);

    // Test seam: reads what the device watch has noticed and delivers the
    // changes not yet delivered as one device-change message now, without
    // waiting for them to settle; returns how many messages (0 or 1). The
    // event loop does the same by itself once the changes have settled, or
    // once the first of them has waited for the notice's deadline.
    int DeliverDeviceChanges();
    // What the event loop runs when the device watch is readable: takes what
    // it noticed, starts the settle time again and, at the first change of a
    // notice, the deadline. Test seam: tests call it to take changes without
    // running the event loop, so that no timer fires meanwhile.
    void DeviceWatchReadable();
    // Test seam: the toolkit's timers that hold a device notice back, for
    // test support to read; null when the device folder cannot be watched.
    const TTimerImpl* DeviceSettleTimer() const;
    const TTimerImpl* DeviceDeadlineTimer() const;

protected:
    void CaptionChanged() override;
    void VisibleChanged() override;

private:
    friend struct TFormExtras;
    std::unique_ptr<TCanvas> canvas_;
    std::unique_ptr<TFormExtras> extras_;
    TBorderIcons borderIcons_;
    TPosition position_ = TPosition::poDesigned;
    TFontSettings font_;
    bool shownOnce_ = false;
};

struct TApplicationImpl;

class TApplication : public TComponent {
public:
    // Makes the toolkit's application; Application points here from now on.
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    String ClassName() const override { return "TApplication"; }

    void Initialize();
    bool MainFormOnTaskBar = false;
    String Title = "quintarelm-upgrade";

    // Makes a form owned by the application; the first one is the main form.
    template <class T>
    void CreateForm(T*& form)
    {
        form = new T(this);
        if (!mainForm_)
            mainForm_ = form;
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the event loop until it closes.
    void Run();
    void Terminate();

    // A message box with text, caption and flags (MB_OK with MB_ICONERROR or
    // MB_ICONWARNING); returns the button pressed (1, OK).
    int MessageBox(const String& text, const String& caption, unsigned flags);
    // The default display of an exception: an error box with its text.
    void ShowException(const std::exception& exception);

    // Handles the events that are waiting (timers, input, hand-overs).
    void ProcessMessages();
    // Handles events until done() or the limit has passed; returns done().
    bool ProcessMessagesUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    friend class TForm;  // a main form that goes is forgotten
    std::unique_ptr<TApplicationImpl> impl_;
    TForm* mainForm_ = nullptr;
};

extern TApplication* Application;

// One message shown to the user, as a test sees it.
struct TShownMessage {
    String Form;  // "ShowMessage" or "MessageBox"
    String Text;
    String Caption;  // the box's title
    unsigned Flags = 0;
    bool operator==(const TShownMessage&) const = default;
};

// The path through which every message goes (TApplication's boxes and
// ShowMessage): a modal box with the text, the caption as its title, OK, and
// the icon of the flags.
void ShowMessageBox(const TShownMessage& message);

// Test seam: while a sink is installed every message goes to it instead of
// a modal box (and the box's answer is OK). An empty function restores the
// real boxes.
using TMessageSink = std::function<void(const TShownMessage&)>;
void SetMessageSink(TMessageSink sink);

// The boundary of every event handler: an exception thrown by handler is
// shown with Application->ShowException and goes no further.
void CallHandler(const std::function<void()>& handler);
