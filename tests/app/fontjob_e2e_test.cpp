// The font library job in real time against the simulated radio: the window's
// own timers drive the job, the radio checks every request it gets.
#include "app/A1Frame.h"
#include "app/Globals.h"
#include "app/JobFrame.h"
#include "app/Messages.h"
#include "app/UpgradeFiles.h"
#include "tests/app/ExpectedMessages.h"
#include "tests/app/JobFixture.h"
#include "tests/support/Pattern.h"
#include "tests/support/Scramble.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testsupport::Request;
using testsupport::RequestKind;

using testsupport::Pattern;

std::vector<uint16_t> Commands(const std::vector<Request>& requests)
{
    std::vector<uint16_t> commands;
    for (const Request& r : requests)
        commands.push_back(r.kind == RequestKind::A1 ? r.command : 0xFFFF);
    return commands;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class FontJobLive : public JobFixture {
protected:
    // Loads the file, tells the radio what to expect and presses "Flash".
    void Start(const Bytes& file, int baudIndex, uint32_t baud)
    {
        LoadPack(file);
        radio->ExpectFont(testsupport::Scrambled(file));
        radio->SetBaudAfterSwitch(baud);
        SelectBaud(baudIndex);
        form->Button1->Click();
        ASSERT_EQ(JobBusy, 1);
    }

    void ExpectIdle()
    {
        EXPECT_EQ(JobBusy, 0);
        EXPECT_FALSE(form->CheckTimer->Enabled());
        EXPECT_FALSE(form->DownLoadTimer->Enabled());
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_TRUE(form->Button1->Enabled());
        EXPECT_EQ(form->ProgressBar1->Position(), 0);
        EXPECT_FALSE(SerialPort.HoldsPort());
        EXPECT_TRUE(PortIsFree());
    }
};

TEST_F(FontJobLive, AThreeBlockFileReachesTheRadioBlockByBlock)
{
    Start(Pattern(3 * 1024 - 100, 5), 2, 57600);
    std::vector<int> progress;
    ASSERT_TRUE(RunUntil([&] {
        if (progress.empty() || progress.back() != form->ProgressBar1->Position())
            progress.push_back(form->ProgressBar1->Position());
        return WasShown(MessageId::UpgradeSuccess);
    }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Form, "ShowMessage");
    EXPECT_EQ(shown[0], Expected::Success);
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 0}));

    // Frame 0x16 was written before the port closed. (The radio reads the
    // line speed as each request comes, so it must have them all before
    // ExpectIdle opens the port again.)
    ASSERT_TRUE(radio->WaitForRequests(6, 5s));
    ExpectIdle();
    const std::vector<Request> requests = radio->Requests();
    EXPECT_EQ(Commands(requests), (std::vector<uint16_t>{0x12, 0x15, 0x13, 0x13, 0x13, 0x16}));
    EXPECT_EQ(radio->FontBlockIndices(), (std::vector<uint16_t>{0, 1, 2}));
    // 19200 until the radio acknowledged 0x15, the chosen rate after.
    const std::vector<uint32_t> speeds = {19200, 19200, 57600, 57600, 57600, 57600};
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].speed, speeds[i]) << i;
    EXPECT_TRUE(radio->Problems().empty()) << Joined(radio->Problems());
}

TEST_F(FontJobLive, ASilentRadioGetsEachRequestThreeTimesThenTheJobFails)
{
    radio->StaySilentFor(1000);
    Start(Pattern(1500, 3), 1, 38400);
    ASSERT_TRUE(WaitShown(MessageId::TimeOut, 20s));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Expected::TimeOut);
    ExpectIdle();
    EXPECT_EQ(RetryCount, 0);
    EXPECT_EQ(Commands(radio->Requests()), (std::vector<uint16_t>{0x12, 0x12, 0x12}));
    EXPECT_TRUE(radio->Problems().empty()) << Joined(radio->Problems());
}

TEST_F(FontJobLive, ASilentBlockIsSentAgainAndTheJobGoesOn)
{
    // Requests: 0 0x12, 1 0x15, 2 block 0, 3 block 1 (no answer), 4 block 1 again.
    radio->SetReplyHook([](const Request&, size_t index) -> std::optional<Bytes> {
        if (index == 3)
            return Bytes{};
        return std::nullopt;
    });
    Start(Pattern(3 * 1024, 8), 1, 38400);
    ASSERT_TRUE(WaitShown(MessageId::UpgradeSuccess, 20s));
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(radio->WaitForRequests(7, 5s));
    ExpectIdle();
    EXPECT_EQ(RetryCount, 1);
    EXPECT_EQ(Commands(radio->Requests()),
              (std::vector<uint16_t>{0x12, 0x15, 0x13, 0x13, 0x13, 0x13, 0x16}));
    EXPECT_EQ(radio->FontBlockIndices(), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_TRUE(radio->Problems().empty()) << Joined(radio->Problems());
}

TEST_F(FontJobLive, ALanguageSwitchMidJobGivesTheFinalMessageInChinese)
{
    Start(Pattern(3 * 1024, 2), 0, 19200);
    ASSERT_TRUE(RunUntil([&] { return radio->FontBlockIndices().size() >= 1; }));
    ASSERT_EQ(JobBusy, 1);
    form->Button4->Click();
    ASSERT_EQ(EnglishUi, 0);
    ASSERT_TRUE(WaitShown(MessageId::UpgradeSuccess));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Expected::SuccessZh);
    ASSERT_TRUE(radio->WaitForRequests(6, 5s));
    ExpectIdle();
    EXPECT_TRUE(radio->Problems().empty()) << Joined(radio->Problems());
}

// What a person sees of the status area: the window's pixels at points
// spread over StatusRect, its outline and its middle among them.
std::vector<TColor> StatusAreaOnScreen(TForm& window)
{
    std::vector<TColor> pixels;
    for (int x : {StatusRect.Left, StatusRect.Left + 3, (StatusRect.Left + StatusRect.Right) / 2,
                  StatusRect.Right - 1})
        for (int y : {StatusRect.Top, StatusRect.Top + 3, (StatusRect.Top + StatusRect.Bottom) / 2,
                      StatusRect.Bottom - 1})
            pixels.push_back(testsupport::PixelOnScreen(window, x, y));
    return pixels;
}

// The white box of the animation is gone once the job has ended: the area
// shows the window's face as it did before the job.
TEST_F(FontJobLive, TheStatusAreaShowsTheWindowAgainAfterTheJob)
{
    form->Show();
    const std::vector<TColor> before = StatusAreaOnScreen(*form);
    Start(Pattern(2 * 1024, 6), 1, 38400);
    form->Timer1->Fire();  // a tick of the animation, whatever the job's speed
    ASSERT_EQ(testsupport::PixelOnScreen(*form, StatusRect.Left + 3, StatusRect.Top + 3), clWhite);
    ASSERT_TRUE(WaitShown(MessageId::UpgradeSuccess));
    ASSERT_TRUE(radio->WaitForRequests(5, 5s));
    EXPECT_EQ(StatusAreaOnScreen(*form), before);
    for (int y = StatusRect.Top; y < StatusRect.Bottom; ++y)
        for (int x = StatusRect.Left; x < StatusRect.Right; ++x)
            ASSERT_NE(testsupport::CanvasPixel(*form->Canvas(), x, y), clWhite) << x << "," << y;
    ExpectIdle();
}

}  // namespace
