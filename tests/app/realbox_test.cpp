// The real message boxes, shown on the offscreen platform and closed by a
// timer: what a person reads in them, their title, and the hand-overs that
// go on arriving while one is open.
#include "app/Globals.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/Pattern.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolkitProbe.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class RealBoxes : public WindowFixture {
protected:
    // Runs show() with the real boxes. While a box is open, whileOpen runs
    // every few milliseconds with what the box shows; once it returns true
    // (or after five seconds) the box's OK is pressed. Returns what each box
    // showed when it was closed; the recording sink is back afterwards.
    std::vector<TShownMessage>
    WithRealBoxes(const std::function<void()>& show,
                  const std::function<bool(const TShownMessage&)>& whileOpen = {})
    {
        std::vector<TShownMessage> seen;
        TTimer ticker(nullptr);
        auto opened = std::chrono::steady_clock::time_point::max();
        ticker.OnTimer = [&](TObject*) {
            const std::optional<TShownMessage> box = testsupport::OpenBox();
            if (!box)
                return;
            const auto now = std::chrono::steady_clock::now();
            opened = std::min(opened, now);
            if (whileOpen && !whileOpen(*box) && now - opened < std::chrono::seconds(5))
                return;
            seen.push_back(*box);
            opened = std::chrono::steady_clock::time_point::max();
            testsupport::PressOkOnOpenBox();
        };
        ticker.SetInterval(5);
        SetMessageSink({});
        ticker.SetEnabled(true);
        show();
        ticker.SetEnabled(false);
        SetMessageSink([this](const TShownMessage& message) { shown.push_back(message); });
        return seen;
    }
};

// The error box for a file that cannot be opened names the path as it is.
TEST_F(RealBoxes, ABoxShowsAPathThatLooksLikeMarkupAsItIs)
{
    TForm1& window = Start();
    testsupport::TTempFolder folder;
    const std::string missing = folder.Path("<b>bold &amp; <img src=x>.fot");
    SetFileChooser([&](const TOpenDialog&) { return std::optional<String>(missing); });
    const auto boxes = WithRealBoxes([&] { window.Button5->Click(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot open file \"" + missing + "\": No such file or directory");
    EXPECT_EQ(boxes[0].Flags, MB_OK | MB_ICONERROR);
}

// A simple message has the main window's title and no icon, also when
// another window was made after it.
TEST_F(RealBoxes, SimpleMessageHasTheMainWindowsTitleAndNoIcon)
{
    Application->CreateForm(Form1);
    form.reset(Form1);  // the fixture destroys it, and the application forgets it
    Form1->Show();
    TForm other(nullptr);
    other.SetCaption("another window");
    testsupport::TTempFolder folder;
    const std::string empty = folder.Write("empty.pack", {});
    SetFileChooser([&](const TOpenDialog&) { return std::optional<String>(empty); });
    const auto boxes = WithRealBoxes([&] { Form1->Button6->Click(); });
    const std::vector<TShownMessage> expected{
        {"", "Open failed，config is not match or destroy!", "Quintarelm Upgrade Tool 1.5", MB_OK}};
    EXPECT_EQ(boxes, expected);
}

// Bytes that come while a box is open reach the receive buffer before the
// box is closed: the box's own event loop delivers the hand-overs.
TEST_F(RealBoxes, HandOversAreDeliveredWhileABoxIsOpen)
{
    testsupport::TPtyPort& radio = AddPort(3);
    TForm1& window = Start();
    ASSERT_TRUE(SerialPort.Open(window.Handle(), 3, 19200, NOPARITY, 8, ONESTOPBIT,
                                EV_RXCHAR | EV_TXEMPTY, 2048));
    SerialPort.StartThread();
    // The far end answers a request, as a radio does: once the request has
    // come, the reader thread has started and purged, and every byte sent
    // from now on is delivered.
    const uint8_t request[] = {0xA1};
    SerialPort.Send(request, sizeof request);
    ASSERT_EQ(radio.ReadExactly(1, std::chrono::seconds(5)), Bytes{0xA1});
    RxCount = 0;
    const Bytes bytes = testsupport::Pattern(300, 4);
    bool sent = false;
    size_t receivedWhileOpen = 0;
    const auto boxes = WithRealBoxes([] { ShowMessage("Upgrade Success!"); },
                                     [&](const TShownMessage&) {
                                         if (!sent)
                                             sent = radio.Write(bytes);
                                         receivedWhileOpen = RxCount;
                                         return receivedWhileOpen == bytes.size();
                                     });
    SerialPort.Close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(sent);
    EXPECT_EQ(receivedWhileOpen, bytes.size());
    EXPECT_EQ(Bytes(RxBuffer, RxBuffer + RxCount), bytes);
    RxCount = 0;
}

}  // namespace
