// The status animation and the clearing of its area.
#include "tests/app/WindowFixture.h"
#include "tests/support/ToolkitProbe.h"

#include <string>

namespace {

using testsupport::CanvasPixel;
using testsupport::CanvasTexts;
using testsupport::PixelOnScreen;

// The status text with no dots; WithDots adds the dots, so WithDots(2) is "Transmit data,Please
// wait..".
const String base = "Transmit data,Please wait";

String WithDots(int dots)
{
    return base + std::string(size_t(dots), '.');
}

// A point well inside StatusRect, clear of the text.
int InsideX()
{
    // The outline lies on the Left and Top pixels, so three pixels in lands in the white fill.
    return StatusRect.Left + 3;
}
int InsideY()
{
    return StatusRect.Top + 3;
}

// The status area of a shown window.
using StatusArea = WindowFixture;

}  // namespace

TEST_F(StatusArea, FiveTicksShowTheTextWithNoneToFourDotsThenStartAgain)
{
    TForm1& window = Start();
    // Seven ticks cross the wrap. DotPhase runs one ahead of the dots shown: tick 4 shows four
    // dots with DotPhase 0, tick 5 shows none again.
    for (int tick = 0; tick < 7; ++tick) {
        SCOPED_TRACE(tick);
        window.Timer1->Fire();
        EXPECT_EQ(StatusText, WithDots(tick % 5));
        EXPECT_EQ(DotPhase, (tick + 1) % 5);
        ASSERT_FALSE(CanvasTexts(*window.Canvas()).empty());
        EXPECT_EQ(CanvasTexts(*window.Canvas()).back(), StatusText);
    }
}

TEST_F(StatusArea, TickDrawsAWhiteOutlinedRectangleAboveTheGroupBox)
{
    TForm1& window = Start();
    // Before any tick the spot is not white, so the white seen after the tick comes from the
    // tick's drawing.
    EXPECT_NE(PixelOnScreen(window, InsideX(), InsideY()), clWhite);
    window.Timer1->Fire();

    TCanvas& canvas = *window.Canvas();
    EXPECT_EQ(CanvasPixel(canvas, InsideX(), InsideY()), clWhite);
    EXPECT_EQ(CanvasPixel(canvas, StatusRect.Left, StatusRect.Top), clBlack);  // outline
    EXPECT_EQ(CanvasPixel(canvas, StatusRect.Right - 1, StatusRect.Bottom - 1), clBlack);
    // Right and Bottom lie outside the rectangle, so the outline's last pixel is at Right - 1,
    // Bottom - 1.
    EXPECT_EQ(CanvasPixel(canvas, StatusRect.Right, StatusRect.Bottom), clNone);  // outside
    // What a person sees there: the status area, not GroupBox4 beneath it.
    EXPECT_EQ(PixelOnScreen(window, InsideX(), InsideY()), clWhite);
}

TEST_F(StatusArea, PhaseAndTextCarryOverToTheNextRun)
{
    TForm1& window = Start();
    window.Timer1->SetEnabled(true);  // a job starts the animation
    for (int i = 0; i < 3; ++i)
        window.Timer1->Fire();
    window.Timer1->SetEnabled(false);  // and ends it
    window.ClearStatusArea();
    // Three ticks leave two dots and phase 3, and clearing changes neither, so the next run goes
    // on from there.
    EXPECT_EQ(StatusText, WithDots(2));
    EXPECT_EQ(DotPhase, 3);

    window.Timer1->SetEnabled(true);  // the next job
    const String expected[] = {WithDots(3), WithDots(4), WithDots(0)};
    for (const String& text : expected) {
        window.Timer1->Fire();
        EXPECT_EQ(StatusText, text);
    }
    window.Timer1->SetEnabled(false);
}

TEST_F(StatusArea, ClearStatusAreaWipesTheAreaAndLeavesTheTimerAlone)
{
    TForm1& window = Start();
    // Both timer states are tried, so clearing is seen neither to stop a running timer nor to
    // start a stopped one.
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "timer running" : "timer stopped");
        window.Timer1->SetEnabled(running);
        window.Timer1->Fire();
        const String text = StatusText;
        const uint8_t phase = DotPhase;

        window.ClearStatusArea();
        EXPECT_EQ(window.Timer1->Enabled(), running);
        EXPECT_EQ(CanvasPixel(*window.Canvas(), InsideX(), InsideY()), clNone);
        EXPECT_TRUE(CanvasTexts(*window.Canvas()).empty());
        EXPECT_NE(PixelOnScreen(window, InsideX(), InsideY()), clWhite);
        EXPECT_EQ(StatusText, text);
        EXPECT_EQ(DotPhase, phase);
    }
    window.Timer1->SetEnabled(false);
}

TEST_F(StatusArea, StatusTextStaysEnglishInChinese)
{
    TForm1& window = Start();
    window.Button4->Click();
    // After the language button, EnglishUi is 0; the two ticks show no dots, then one.
    ASSERT_EQ(EnglishUi, 0);
    window.Timer1->Fire();
    window.Timer1->Fire();
    EXPECT_EQ(StatusText, WithDots(1));
    EXPECT_EQ(CanvasTexts(*window.Canvas()).back(), WithDots(1));
}
