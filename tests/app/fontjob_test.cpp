// The font library job tick by tick: the test fires DownLoadTimer and
// CheckTimer itself, reads every request at the far end of the pseudo-terminal
// and hands replies in through the receive path. The simulated radio is
// stopped, so nothing answers on its own.
#include "app/A1Frame.h"
#include "app/Globals.h"
#include "app/Messages.h"
#include "app/UpgradeFiles.h"
#include "tests/app/ExpectedMessages.h"
#include "tests/app/JobFixture.h"
#include "tests/support/Pattern.h"
#include "tests/support/Scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testsupport::SimRadio;

// Each 0x13 frame carries this many image bytes, even the last one of a short file. So the block
// count is the file length divided by 1024, rounded up: 1025 bytes take 2 blocks.
constexpr size_t Block = 1024;
// The whole block frame on the wire. A frame with no payload is 8 bytes (the 0x12 request), so 8 +
// the 8-byte head + 1024 data bytes = 1040.
constexpr size_t BlockFrame = 1040;

using testsupport::Pattern;
using testsupport::Scrambled;

// Frame 0x13 for a block, built here by the wire layout rather than by the tool.
Bytes BlockFrameOf(uint16_t index, uint32_t total, const Bytes& data)
{
    // The head is big-endian: a 2-byte block index, then a 4-byte file length, then the 2-byte
    // block size. For example, block 1 of a 1025-byte file gives 00 01 00 00 04 01 04 00.
    const uint8_t head[8] = {uint8_t(index >> 8),  uint8_t(index),      uint8_t(total >> 24),
                             uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total),
                             uint8_t(Block >> 8),  uint8_t(Block)};
    // The payload is the head followed by the data. Callers pass exactly Block data bytes, so the
    // frame comes out BlockFrame long.
    Bytes payload(sizeof head + data.size());
    std::copy(head, head + sizeof head, payload.begin());
    std::copy(data.begin(), data.end(), payload.begin() + sizeof head);
    return SimRadio::A1Reply(CmdFontBlock, payload);
}

// Copies up to length bytes from the given position and zero-fills whatever lies past the end of
// bytes. For example, a 300-byte input sliced at 0 for 1024 gives 300 copied bytes and 724 zeros.
// The bounds check keeps it from reading past the vector.
Bytes Slice(const Bytes& bytes, size_t from, size_t length)
{
    Bytes out(length, 0);
    for (size_t i = 0; i < length && from + i < bytes.size(); ++i)
        out[i] = bytes[from + i];
    return out;
}

// Drives the job one timer tick at a time, with the test acting as the radio on the pty's far end.
class FontJobTicks : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        // With the simulated radio stopped, only the test reads the tool's requests and supplies
        // replies, so every byte can be checked.
        radio->Stop();  // the test is the radio
    }

    // Loads the file, chooses the baud list entry and presses "Flash".
    void Start(const Bytes& file, int baudIndex = 1)
    {
        LoadPack(file);
        SelectBaud(baudIndex);
        form->Button1->Click();
    }

    // The next request the tool wrote, read at the far end.
    Bytes Request(size_t length) { return pty->ReadExactly(length, 5s); }
    // Waits 200 ms for a single byte; getting none means the tool wrote nothing. A byte that does
    // arrive is consumed by this check.
    bool NothingWritten() { return pty->ReadExactly(1, 200ms).empty(); }

    // Builds an A1 frame with no payload for the command and feeds it in through the receive path,
    // as if the radio had answered.
    void Reply(uint16_t command) { Deliver(SimRadio::A1Reply(command)); }

    // One CheckTimer tick. The time-out tests show that 119 ticks without an accepted reply write
    // nothing, and the 120th tick resends the awaited request.
    void Tick() { form->CheckTimer->Fire(); }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Tick();
    }
    // DownLoadTimer writes the next request. An accepted reply enables this timer in place of
    // CheckTimer.
    void Send() { form->DownLoadTimer->Fire(); }

    // From the start to the state, every request read and every reply given:
    // 0 (0x12 out), 1 (0x15 out), 2 (block 0 out).
    void DriveTo(int state, const Bytes& file, int baudIndex = 1)
    {
        // Every state starts here: the click writes the 8-byte 0x12 request.
        Start(file, baudIndex);
        ASSERT_EQ(Request(8), SimRadio::A1Reply(CmdStart));
        if (state == 0)
            return;
        // Each step follows the same pattern: reply, Tick so CheckTimer accepts the reply and
        // hands over to DownLoadTimer, then Send writes the next request.
        Reply(CmdStart | ReplyBit);
        Tick();
        Send();
        // The baud frame is 9 bytes: the 8-byte frame plus a 1-byte payload.
        ASSERT_EQ(Request(9).size(), 9u);
        if (state == 1)
            return;
        Reply(CmdBaud | ReplyBit);
        Tick();
        Send();
        ASSERT_EQ(Request(BlockFrame).size(), BlockFrame);
    }

    // The one request that each state waits for, after DriveTo(state).
    Bytes AwaitedRequest(int state, const Bytes& file)
    {
        // Returns exactly what the tool resends on a time-out in that state.
        switch (state) {
        case 0: return SimRadio::A1Reply(CmdStart);
        // Payload 2 is what baud list entry 1 (the default here) sends. Entry 2 sends 3, as
        // AWholeJob shows.
        case 1: return SimRadio::A1Reply(CmdBaud, {2});
        default:
            // Send has already advanced PacketIndex past the block it wrote, so PacketIndex - 1 is
            // the block awaiting its reply.
            return BlockFrameOf(uint16_t(PacketIndex - 1), uint32_t(file.size()),
                                Slice(Scrambled(file), (PacketIndex - 1) * Block, Block));
        }
    }

    void ExpectIdle()
    {
        EXPECT_FALSE(form->CheckTimer->Enabled());
        EXPECT_FALSE(form->DownLoadTimer->Enabled());
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_TRUE(form->Button1->Enabled());
        EXPECT_EQ(form->ProgressBar1->Position(), 0);
        EXPECT_EQ(JobBusy, 0);
        EXPECT_FALSE(SerialPort.HoldsPort());
        // Unlike the live fixture, this also checks that the port's thread has been released.
        EXPECT_FALSE(SerialPort.HoldsThread());
    }

    // Exactly one of the two job timers runs while the job runs.
    void ExpectWaitingForReply()
    {
        EXPECT_TRUE(form->CheckTimer->Enabled());
        EXPECT_FALSE(form->DownLoadTimer->Enabled());
    }
};

TEST_F(FontJobTicks, StartSendsTheFirstFrameAndSetsUpTheJob)
{
    // Stale receive data and a stale bar are planted before the start, so that the checks below
    // prove Start clears them.
    RxBuffer[5] = 0x77;
    RxCount = 9;
    form->ProgressBar1->SetMax(10);
    form->ProgressBar1->SetPosition(6);
    Start(Pattern(3 * Block, 1));

    EXPECT_EQ(Request(8), SimRadio::A1Reply(CmdStart));
    // The line opens at 19200 whatever entry is chosen. The chosen rate, 38400 for entry 1, waits
    // for the radio's reply to 0x15.
    EXPECT_EQ(pty->Speed(), 19200u);
    EXPECT_EQ(SelectedBaud, 38400);
    EXPECT_EQ(JobState, 0);
    EXPECT_EQ(JobBusy, 1);
    EXPECT_EQ(PacketIndex, 0);
    EXPECT_EQ(PacketCount, 3);
    EXPECT_EQ(RxCount, 0);
    EXPECT_EQ(RxBuffer[5], 0);
    EXPECT_EQ(form->ProgressBar1->Position(), 0);
    EXPECT_EQ(form->ProgressBar1->Max(), 3);
    EXPECT_FALSE(form->Button1->Enabled());
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_TRUE(SerialPort.HoldsThread());
    ExpectWaitingForReply();
    EXPECT_TRUE(shown.empty());
}

TEST_F(FontJobTicks, BlockCountFromTheFileLength)
{
    // FontImageSize - 1 and FontImageSize both give 1024 blocks, so the largest image fills 1024
    // blocks.
    const struct {
        size_t length;
        int blocks;
    } cases[] = {{2, 1},
                 {1023, 1},
                 {1024, 1},
                 {1025, 2},
                 {3 * 1024, 3},
                 {3 * 1024 + 1, 4},
                 {FontImageSize - 1, 1024},
                 {FontImageSize, 1024}};
    for (const auto& c : cases) {
        Start(Pattern(c.length, 3));
        EXPECT_EQ(PacketCount, c.blocks) << c.length;
        EXPECT_EQ(form->ProgressBar1->Max(), c.blocks) << c.length;
        // Ends the job through three time-outs, so that the next start runs.
        for (int timeOut = 0; timeOut < 3; ++timeOut) {
            Request(8);
            Ticks(120);
        }
        ASSERT_EQ(JobBusy, 0) << c.length;
    }
}

TEST_F(FontJobTicks, WithoutAFileThePortStaysOpenAndNoJobStarts)
{
    // An empty vector stands for no file chosen; the single byte is a load that is refused with a
    // message.
    for (const Bytes& file : {Bytes{}, Bytes{0x42}}) {  // nothing chosen; a refused load
        shown.clear();
        if (!file.empty())
            LoadPack(file);
        ASSERT_EQ(shown.size(), file.empty() ? 0u : 1u);
        shown.clear();
        form->Button1->Click();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], Expected::NoFile);
        // Pressing Flash without a file still leaves the port open, but no thread is started and
        // nothing is written.
        EXPECT_TRUE(SerialPort.HoldsPort());
        EXPECT_FALSE(SerialPort.HoldsThread());
        EXPECT_TRUE(form->Button1->Enabled());
        EXPECT_EQ(JobBusy, 0);
        EXPECT_FALSE(form->CheckTimer->Enabled());
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_TRUE(NothingWritten());
    }
    // With EnglishUi at 0, the same box appears in Chinese.
    EnglishUi = 0;
    shown.clear();
    form->Button1->Click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Expected::NoFileZh);
}

TEST_F(FontJobTicks, APortThatDoesNotOpenShowsItsBoxInEitherLanguage)
{
    LoadPack(Pattern(100, 1));
    form->ComboBox1->Clear();
    // No device answers on this name, so opening the port fails before any job state is set up.
    form->ComboBox1->Add("COM5");  // nothing behind it
    form->ComboBox1->SetItemIndex(0);
    const struct {
        uint8_t english;
        TShownMessage box;
    } cases[] = {
        {1, Expected::OpenFailed},
        {0, Expected::OpenFailedZh},
    };
    for (const auto& c : cases) {
        EnglishUi = c.english;
        shown.clear();
        form->Button1->Click();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.box);
        EXPECT_EQ(JobBusy, 0);
        EXPECT_FALSE(form->CheckTimer->Enabled());
        EXPECT_TRUE(form->Button1->Enabled());
    }
}

TEST_F(FontJobTicks, APressWhileTheJobRunsDoesNothing)
{
    DriveTo(1, Pattern(2000, 1));
    // Re-enabling the button puts the check on the job's busy state rather than on the button's
    // enabled state.
    form->Button1->SetEnabled(true);  // as a port list refresh may do
    form->Button1->Click();
    EXPECT_TRUE(NothingWritten());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(JobState, 1);
    EXPECT_TRUE(SerialPort.HoldsThread());
}

TEST_F(FontJobTicks, AWholeJobTickByTick)
{
    const Bytes file = Pattern(2 * Block + 300, 9);
    const Bytes image = Scrambled(file);
    Start(file, 2);
    ASSERT_EQ(Request(8), SimRadio::A1Reply(CmdStart));

    // State 0: 0x8012 moves on to the baud frame.
    Tick();
    ExpectWaitingForReply();
    Reply(CmdStart | ReplyBit);
    // A nonzero count planted here proves that accepting a reply resets WaitTicks to 0.
    WaitTicks = 50;
    Tick();
    EXPECT_EQ(JobState, 1);
    EXPECT_EQ(WaitTicks, 0);
    EXPECT_FALSE(form->CheckTimer->Enabled());
    EXPECT_TRUE(form->DownLoadTimer->Enabled());
    Send();
    EXPECT_EQ(Request(9), SimRadio::A1Reply(CmdBaud, {3}));  // 57600
    ExpectWaitingForReply();

    // State 1: 0x8015 moves the tool's end of the line to the chosen rate.
    Tick();
    // A tick without the reply leaves the tool's end of the line at 19200.
    EXPECT_EQ(pty->Speed(), 19200u);
    Reply(CmdBaud | ReplyBit);
    Tick();
    EXPECT_EQ(JobState, 2);
    EXPECT_EQ(pty->Speed(), 57600u);
    EXPECT_TRUE(form->DownLoadTimer->Enabled());

    // State 2: each block, the bar at the index of the block going out.
    std::vector<int> progress;
    for (uint16_t i = 0; i < 3; ++i) {
        // This byte lies beyond any reply frame, so its clearing shows the whole buffer is
        // emptied, not only RxCount.
        RxBuffer[100] = 0x55;
        Send();
        // The bar is read right after each Send, so it shows the index of the block going out.
        // With 3 blocks it reaches 2, not Max.
        progress.push_back(form->ProgressBar1->Position());
        EXPECT_EQ(Request(BlockFrame),
                  BlockFrameOf(i, uint32_t(file.size()), Slice(image, i * Block, Block)))
            << i;
        EXPECT_EQ(PacketIndex, i + 1);
        EXPECT_EQ(RxCount, 0);
        EXPECT_EQ(RxBuffer[100], 0);  // the whole buffer cleared after each block
        ExpectWaitingForReply();
        Tick();
        Reply(CmdFontBlock | ReplyBit);
        Tick();
        EXPECT_EQ(JobState, 2);
        EXPECT_TRUE(form->DownLoadTimer->Enabled());
    }
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(form->ProgressBar1->Max(), 3);

    // The end: everything stopped and the port closed before the message.
    form->Timer1->Fire();
    ASSERT_NE(StatusAreaShows(), "");
    std::vector<bool> idleWhenShown;
    // Runs when the message box appears. It records the state at that moment, proving cleanup
    // comes before the message.
    atMessage = [&] {
        idleWhenShown = {!JobBusy,
                         !SerialPort.HoldsPort(),
                         !form->CheckTimer->Enabled(),
                         !form->DownLoadTimer->Enabled(),
                         !form->Timer1->Enabled(),
                         form->Button1->Enabled(),
                         form->ProgressBar1->Position() == 0,
                         StatusAreaShows().empty()};
    };
    // With PacketIndex equal to PacketCount, this Send writes the 8-byte 0x16 frame and ends the
    // job at once, without waiting for a reply to it.
    Send();
    EXPECT_EQ(Request(8), SimRadio::A1Reply(CmdFontEnd));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Expected::Success);
    EXPECT_EQ(idleWhenShown, std::vector<bool>(8, true));
    ExpectIdle();
    EXPECT_TRUE(NothingWritten());
}

// The tests' table (tests/support/TestScrambleTable.bin) begins 1C 9E B4 C2,
// ends EE 25, and entry 43 is 47. A file of the bytes 0, 1, 2, ... is sent
// combined once with entry (i mod 256) for byte i; beyond the file's end the
// block carries the image's zero bytes unchanged.
TEST_F(FontJobTicks, TheBlockCarriesTheFileScrambledOnce)
{
    Bytes file(300);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i);
    DriveTo(1, file);
    Reply(CmdBaud | ReplyBit);
    Tick();
    Send();
    const Bytes frame = Request(BlockFrame);
    ASSERT_EQ(frame.size(), BlockFrame);
    // The block's data begins at byte 13 of the frame and runs for Block bytes.
    const Bytes data(frame.begin() + 13, frame.begin() + 13 + Block);
    const struct {
        size_t at;
        uint8_t byte;
    } expected[] = {{0, 0x1C},   {1, 0x9F},   {2, 0xB6},   {3, 0xC1},   {43, 0x6C},  {254, 0x10},
                    {255, 0xDA}, {256, 0x1C}, {257, 0x9F}, {299, 0x6C}, {300, 0x00}, {1023, 0x00}};
    for (const auto& e : expected)
        EXPECT_EQ(data[e.at], e.byte) << "byte " << e.at;
}

TEST_F(FontJobTicks, AtNineteenTwoHundredTheBaudFrameStillGoesOut)
{
    // Entry 0 is 19200. The baud frame is still sent and acknowledged even though the rate does
    // not change.
    DriveTo(1, Pattern(500, 2), 0);
    EXPECT_EQ(SelectedBaud, 19200);
    Reply(CmdBaud | ReplyBit);
    Tick();
    EXPECT_EQ(JobState, 2);
    EXPECT_EQ(pty->Speed(), 19200u);
}

TEST_F(FontJobTicks, EachStateIgnoresWhatItDoesNotAwait)
{
    const Bytes reply12 = SimRadio::A1Reply(CmdStart | ReplyBit);
    const struct {
        int state;
        Bytes bytes;
        const char* what;
    } cases[] = {
        {0, SimRadio::A1Reply(CmdBaud | ReplyBit), "another state's reply"},
        {0, SimRadio::A1Reply(CmdStart), "the request echoed"},
        {0, Bytes(reply12.begin(), reply12.end() - 1), "a reply without its last byte"},
        {0, Bytes{0x00, 0xA1, 0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4}, "a reply behind noise"},
        {1, reply12, "the last state's reply"},
        {1, SimRadio::A1Reply(CmdFontBlock | ReplyBit), "the next state's reply"},
        {2, SimRadio::A1Reply(CmdBaud | ReplyBit), "the last state's reply"},
        {2, SimRadio::A1Reply(CmdFontEnd | ReplyBit), "another command"},
        {2, Bytes(40, 0xA1), "noise"},
    };
    const uint16_t accepted[] = {CmdStart | ReplyBit, CmdBaud | ReplyBit, CmdFontBlock | ReplyBit};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriveTo(c.state, Pattern(3000, 4));
        const uint16_t index = PacketIndex;
        Deliver(c.bytes);
        Ticks(5);
        EXPECT_EQ(JobState, c.state);
        EXPECT_EQ(PacketIndex, index);
        // All five ticks counted, which shows no ignored input reset the wait.
        EXPECT_EQ(WaitTicks, 5);
        ExpectWaitingForReply();
        EXPECT_TRUE(NothingWritten());

        // The awaited reply is then found from the start of the buffer.
        RxCount = 0;
        Reply(accepted[c.state]);
        Tick();
        // A 3000-byte file has three blocks, so an accepted block reply stays in state 2 for the
        // next block.
        EXPECT_EQ(JobState, c.state == 2 ? 2 : c.state + 1);
        EXPECT_TRUE(form->DownLoadTimer->Enabled());
        Abandon();
    }
}

TEST_F(FontJobTicks, TimeOutsResendTheAwaitedRequestAndTheThirdEndsTheJob)
{
    const Bytes file = Pattern(2 * Block + 5, 6);
    for (int state = 0; state < 3; ++state) {
        SCOPED_TRACE(state);
        shown.clear();
        DriveTo(state, file);
        const uint16_t index = PacketIndex;
        for (int timeOut = 1; timeOut <= 2; ++timeOut) {
            // 119 ticks stay silent; the 120th resends the request and brings WaitTicks back to 0.
            Ticks(119);
            EXPECT_TRUE(NothingWritten());
            EXPECT_EQ(RetryCount, timeOut - 1);
            Tick();
            EXPECT_EQ(Request(AwaitedRequest(state, file).size()), AwaitedRequest(state, file));
            // Only state 2 runs after the switch to entry 1's 38400. Earlier states still talk at
            // 19200.
            EXPECT_EQ(pty->Speed(), state == 2 ? 38400u : 19200u);
            EXPECT_EQ(RetryCount, timeOut);
            EXPECT_EQ(WaitTicks, 0);
            EXPECT_EQ(JobState, state);
            EXPECT_EQ(PacketIndex, index);
            EXPECT_EQ(form->ProgressBar1->Position(), 0);
            EXPECT_TRUE(form->Timer1->Enabled());
            ExpectWaitingForReply();
        }
        form->Timer1->Fire();
        ASSERT_NE(StatusAreaShows(), "");
        std::vector<bool> idleWhenShown;
        atMessage = [&] {
            idleWhenShown = {!JobBusy,
                             !SerialPort.HoldsPort(),
                             !form->CheckTimer->Enabled(),
                             !form->Timer1->Enabled(),
                             RetryCount == 0,
                             StatusAreaShows().empty()};
        };
        // The third time-out ends the job, and RetryCount is back at 0 by the time the message
        // shows.
        Ticks(120);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], Expected::TimeOut);
        EXPECT_EQ(idleWhenShown, std::vector<bool>(6, true));
        EXPECT_EQ(RetryCount, 0);
        EXPECT_EQ(WaitTicks, 0);
        ExpectIdle();
        EXPECT_TRUE(NothingWritten());
        atMessage = {};
    }
}

TEST_F(FontJobTicks, AReplyCompleteOnTheTimeOutTickIsNotAccepted)
{
    DriveTo(1, Pattern(700, 1));
    // The reply arrives just before the 120th tick. The time-out is checked first, so the reply is
    // lost.
    Ticks(119);
    Reply(CmdBaud | ReplyBit);
    Tick();
    EXPECT_EQ(JobState, 1);
    EXPECT_EQ(RetryCount, 1);
    EXPECT_EQ(Request(9), SimRadio::A1Reply(CmdBaud, {2}));
    EXPECT_EQ(pty->Speed(), 19200u);
    // Because the resend zeroed RxCount, the next tick finds no reply and the state stays 1.
    EXPECT_EQ(RxCount, 0);  // the resend emptied the count: the old reply is gone
    Tick();
    EXPECT_EQ(JobState, 1);
    ExpectWaitingForReply();
}

TEST_F(FontJobTicks, TimeOutsCountOverTheWholeJob)
{
    // There is one time-out in each of three places. They add up across states, so the third ends
    // the job even though no request timed out twice.
    const Bytes file = Pattern(2 * Block, 8);
    DriveTo(0, file);
    Ticks(120);  // first, in state 0
    Request(8);
    Reply(CmdStart | ReplyBit);
    Tick();
    Send();
    Request(9);
    Reply(CmdBaud | ReplyBit);
    Tick();
    Send();
    Request(BlockFrame);
    Ticks(120);  // second, on block 0
    Request(BlockFrame);
    EXPECT_EQ(RetryCount, 2);
    Reply(CmdFontBlock | ReplyBit);
    Tick();
    EXPECT_EQ(RetryCount, 2);  // an accepted reply does not clear the count
    Send();
    Request(BlockFrame);
    Ticks(120);  // third, on block 1
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Expected::TimeOut);
    ExpectIdle();
}

TEST_F(FontJobTicks, ANewJobGetsThreeFullTriesAfterOneThatSucceededWithTwoTimeOuts)
{
    // 900 bytes make a single block, so block 0 is also the last block.
    const Bytes file = Pattern(900, 8);
    DriveTo(2, file);
    // Two time-outs on the last block: it goes out again, never a block past it.
    for (int i = 0; i < 2; ++i) {
        Ticks(120);
        EXPECT_EQ(Request(BlockFrame), BlockFrameOf(0, 900, Slice(Scrambled(file), 0, Block)));
    }
    EXPECT_EQ(RetryCount, 2);
    Reply(CmdFontBlock | ReplyBit);
    Tick();
    Send();
    EXPECT_EQ(Request(8), SimRadio::A1Reply(CmdFontEnd));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Expected::Success);

    form->Button1->Click();
    // A new start sets RetryCount and WaitTicks back to 0, so two earlier time-outs do not shorten
    // the new job.
    EXPECT_EQ(RetryCount, 0);
    EXPECT_EQ(WaitTicks, 0);
    for (int timeOut = 0; timeOut < 2; ++timeOut) {
        EXPECT_EQ(Request(8), SimRadio::A1Reply(CmdStart));
        Ticks(120);
        EXPECT_EQ(JobBusy, 1);
    }
    Request(8);
    Ticks(120);
    EXPECT_EQ(JobBusy, 0);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], Expected::TimeOut);
}

TEST_F(FontJobTicks, TheLastBlockCarriesWhatLiesBeyondTheFileEnd)
{
    const Bytes longer = Pattern(3000, 11);
    const Bytes shorter = Pattern(Block + 1, 12);
    // The longer pack loads first. The shorter file then covers only byte 1024 of block 1.
    LoadPack(longer, "long.pack");
    DriveTo(2, shorter);
    Reply(CmdFontBlock | ReplyBit);
    Tick();
    Send();
    // The rest of block 1 still holds the longer file's scrambled bytes: only the shorter file's
    // single byte past 1024 replaces them.
    Bytes expected = Slice(Scrambled(longer), Block, Block);
    expected[0] = Scrambled(shorter)[Block];
    EXPECT_EQ(Request(BlockFrame), BlockFrameOf(1, uint32_t(shorter.size()), expected));
}

TEST_F(FontJobTicks, TheLargestFileEndsAtTheLastByteOfTheImage)
{
    const Bytes file = Pattern(FontImageSize, 13);
    DriveTo(2, file);
    // Skipping ahead to the last block avoids sending 1023 blocks. The reply then moves the job to
    // block 1023.
    PacketIndex = 1023;  // straight to the last block
    Reply(CmdFontBlock | ReplyBit);
    Tick();
    Send();
    // The bar shows the index of the last block, 1023, as it goes out.
    EXPECT_EQ(form->ProgressBar1->Position(), 1023);
    EXPECT_EQ(Request(BlockFrame),
              BlockFrameOf(1023, FontImageSize, Slice(Scrambled(file), 1023 * Block, Block)));
}

}  // namespace
