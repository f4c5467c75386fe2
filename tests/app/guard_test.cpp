// Exceptions never cross the event loop: every handler boundary shows them
// as an error box with their text, and the loop goes on.
#include "platform/vcl/Exception.h"
#include "tests/app/WindowFixture.h"

#include <stdexcept>

using HandlerGuard = WindowFixture;

// A handler that throws once must not break its control: the first click's EFOpenError is caught
// at the handler boundary and shown, and the second click still reaches the same handler, so
// `clicks` ends at 2 and exactly one box is recorded.
TEST_F(HandlerGuard, ExceptionInAClickIsShownAndTheButtonWorksOn)
{
    TForm1& window = Start();
    int clicks = 0;
    window.Button3->OnClick = [&](TObject*) {
        if (++clicks == 1)
            throw EFOpenError("Cannot open file \"/x/y.pack\". No such file");
    };
    // Click returns true even for the click whose handler threw, since the exception never leaves
    // the guard.
    EXPECT_TRUE(window.Button3->Click());
    EXPECT_TRUE(window.Button3->Click());
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Form, "MessageBox");
    EXPECT_EQ(shown[0].Text, "Cannot open file \"/x/y.pack\". No such file");
    EXPECT_EQ(shown[0].Flags, MB_OK | MB_ICONERROR);
}

// Each throw, whatever its type, becomes one error box; a thrown value that is not an exception,
// such as the int 42, carries no text, so its box text is expected to be empty.
TEST_F(HandlerGuard, ExceptionsOfEveryKindAreShownWithTheirText)
{
    TForm1& window = Start();
    const struct {
        const char* what;
        std::function<void()> raise;
        const char* text;
    } cases[] = {
        {"class-library exception", [] { throw Exception("Stream read error"); },
         "Stream read error"},
        {"standard exception", [] { throw std::runtime_error("bad state"); }, "bad state"},
        {"anything else", [] { throw 42; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared on each pass so that a size of 1 means exactly this case's box.
        shown.clear();
        window.Timer1->OnTimer = [&](TObject*) { c.raise(); };
        window.Timer1->Fire();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Text, c.text);
        EXPECT_EQ(shown[0].Flags, MB_OK | MB_ICONERROR);
    }
}

TEST_F(HandlerGuard, ExceptionInARunningTimerLeavesTheLoopRunning)
{
    TForm1& window = Start();
    int ticks = 0;
    window.CheckTimer->OnTimer = [&](TObject*) {
        if (++ticks == 1)
            throw Exception("first tick");
    };
    // With a 1 ms interval the loop must reach three ticks; the second and third can only come if
    // the timer kept running after the first tick threw.
    window.CheckTimer->SetInterval(1);
    window.CheckTimer->SetEnabled(true);
    EXPECT_TRUE(Application->ProcessMessagesUntil([&] { return ticks >= 3; }));
    window.CheckTimer->SetEnabled(false);
    ASSERT_GE(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "first tick");
}

TEST_F(HandlerGuard, ExceptionInOnShowIsShownAndTheWindowOpens)
{
    // The form is built directly instead of through Start so that OnShow is set before Show runs
    // it; the window still ends up showing despite the throw.
    form = std::make_unique<TForm1>(nullptr);
    form->OnShow = [](TObject*) { throw Exception("no ports today"); };
    form->Show();
    EXPECT_TRUE(form->Showing());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "no ports today");
}
