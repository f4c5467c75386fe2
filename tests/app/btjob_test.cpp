// The Bluetooth job tick by tick: the checker is fired by hand, replies are
// put into the receive buffer as the reader thread would, and the frames are
// read where the radio sees them. The radio stays silent, so no byte arrives
// that the test did not put there. The job's end (the hand-over to the
// outside program) is in btjob_e2e_test.cpp.
#include "app/A1Frame.h"
#include "tests/app/ExpectedMessages.h"
#include "tests/app/JobFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testsupport::Request;
using testsupport::SimRadio;

const Bytes Frame17{0xA1, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0xA4};
const Bytes Frame18{0xA1, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0xA4};

using namespace Expected;

class BtTicks : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        radio->StaySilentFor(1'000'000);
        ASSERT_TRUE(SelectPort("COM3"));
    }

    void ChooseDfu()
    {
        answers.push_back(WriteFile("radio bt.dfu", {1, 2, 3}));
        form->Button8->Click();
        ASSERT_FALSE(form->Panel3->Caption().empty());
    }

    void Start()
    {
        ASSERT_TRUE(form->Button9->Click());
        ASSERT_EQ(JobBusy, 1);
        EXPECT_EQ(NextRequest().bytes, Frame17);
    }

    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            form->CheckTimer3->Fire();
    }

    // From a fresh start to the wait for 0x8018, frame 0x18 received.
    void RunToSecondWait()
    {
        Start();
        Deliver(SimRadio::A1Reply(0x8017));
        Tick();
        ASSERT_EQ(JobState, 1);
        Tick(220);
        ASSERT_EQ(JobState, 2);
        EXPECT_EQ(NextRequest().bytes, Frame18);
    }

    // From a fresh start to the wait of this state: 0 (for 0x8017) or 2
    // (for 0x8018).
    void RunToWait(uint8_t state)
    {
        if (state == 0)
            Start();
        else
            RunToSecondWait();
    }

    // Runs a wait to its third time-out: the unanswered frame goes out again
    // at the 100th and the 200th tick, and the 300th fails the job.
    void TimeOutThrice(const Bytes& frame)
    {
        for (int timeOut = 1; timeOut <= 3; ++timeOut) {
            SCOPED_TRACE(timeOut);
            Tick(99);
            EXPECT_EQ(WaitTicks, 99);
            EXPECT_EQ(RetryCount, timeOut - 1);
            EXPECT_EQ(radio->RequestCount(), seen);  // nothing sent early
            Tick();
            EXPECT_EQ(WaitTicks, 0);
            if (timeOut < 3) {
                EXPECT_EQ(RetryCount, timeOut);
                EXPECT_EQ(JobBusy, 1);
                EXPECT_EQ(NextRequest().bytes, frame);
            }
        }
    }

    // What the third time-out leaves.
    void ExpectFailed(const TShownMessage& message, uint8_t state)
    {
        EXPECT_EQ(shown, std::vector<TShownMessage>{message});
        EXPECT_FALSE(SerialPort.HoldsPort());
        EXPECT_FALSE(SerialPort.HoldsThread());
        EXPECT_FALSE(form->CheckTimer3->Enabled());
        EXPECT_EQ(JobBusy, 0);
        EXPECT_EQ(RetryCount, 0);
        EXPECT_EQ(JobState, state);  // left as it was
        EXPECT_TRUE(form->Button8->Enabled());
        EXPECT_TRUE(form->Button9->Enabled());
        EXPECT_EQ(form->ProgressBar1->Position(), 0);
        EXPECT_EQ(busyAtMessage, 0);
        EXPECT_EQ(buttonsAtMessage, 1);
    }

    void RecordStateAtMessages()
    {
        atMessage = [this] {
            busyAtMessage = JobBusy;
            buttonsAtMessage = form->Button8->Enabled() && form->Button9->Enabled();
        };
    }

    int busyAtMessage = -1;
    int buttonsAtMessage = -1;
};

TEST_F(BtTicks, StartSendsFrame17AtTheJobSettings)
{
    ChooseDfu();
    SelectBaud(2);  // the job stays at 19200 all the same
    std::memset(RxBuffer, 0x5A, sizeof RxBuffer);
    RxCount = 9;
    JobState = 2;
    WaitTicks = 70;  // left by an earlier job: every start clears the counts
    RetryCount = 2;
    form->ProgressBar1->SetPosition(form->ProgressBar1->Max());
    Start();
    EXPECT_EQ(radio->Requests()[0].speed, 19200u);
    const tcflag_t line = pty->Line().c_cflag;  // 8 data bits, no parity, one stop bit
    EXPECT_EQ(line & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    EXPECT_EQ(SelectedBaud, 57600);
    EXPECT_EQ(BtPortNumber, 3);
    EXPECT_EQ(JobState, 0);
    EXPECT_EQ(RxCount, 0);
    EXPECT_EQ(RxBuffer[0], 0);
    EXPECT_EQ(RxBuffer[2047], 0);
    EXPECT_EQ(WaitTicks, 0);
    EXPECT_EQ(RetryCount, 0);
    EXPECT_EQ(form->ProgressBar1->Position(), 0);
    EXPECT_TRUE(form->CheckTimer3->Enabled());
    EXPECT_FALSE(form->Button8->Enabled());
    EXPECT_FALSE(form->Button9->Enabled());
    EXPECT_TRUE(SerialPort.HoldsThread());
    EXPECT_TRUE(shown.empty());

    // A press while the job runs does nothing, also when a port-list refresh
    // has enabled the button again.
    form->Button9->SetEnabled(true);
    EXPECT_TRUE(form->Button9->Click());
    EXPECT_EQ(JobState, 0);
    EXPECT_TRUE(shown.empty());
    Tick(50);
    EXPECT_EQ(WaitTicks, 50);
    EXPECT_EQ(radio->RequestCount(), 1u);
}

TEST_F(BtTicks, StartGuardsComeInOrder)
{
    const struct {
        const char* what;
        bool dfu;
        const char* entry;  // the only port list entry
        uint8_t english;
        std::vector<TShownMessage> messages;
        int32_t btPort;  // BtPortNumber afterwards; it was 44
    } cases[] = {
        {"no file", false, "COM3", 1, {NoDfu}, 44},
        {"no file comes before None, in English also in Chinese", false, "None", 0, {NoDfu}, 44},
        {"None", true, "None", 1, {PortNone}, 44},
        {"an absent port", true, "COM9", 1, {OpenFailed}, 9},
        {"an absent port, Chinese", true, "COM12", 0, {OpenFailedZh}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        form->Panel3->SetCaption("");
        if (c.dfu)
            ChooseDfu();
        EnglishUi = c.english;
        BtPortNumber = 44;
        form->ComboBox1->Clear();
        form->ComboBox1->Add(c.entry);
        form->ComboBox1->SetItemIndex(0);

        EXPECT_TRUE(form->Button9->Click());
        EXPECT_EQ(shown, c.messages);
        EXPECT_EQ(BtPortNumber, c.btPort);
        EXPECT_FALSE(SerialPort.HoldsPort());
        EXPECT_EQ(JobBusy, 0);
        EXPECT_FALSE(form->CheckTimer3->Enabled());
        EXPECT_TRUE(form->Button8->Enabled());
        EXPECT_TRUE(form->Button9->Enabled());
        EXPECT_EQ(radio->RequestCount(), 0u);
    }
}

TEST_F(BtTicks, Frame18GoesOut220TicksAfterTheAcceptingTick)
{
    ChooseDfu();
    BtDelayTicks = 150;  // left by an earlier run: every delay counts from zero
    Start();
    Tick(30);
    Deliver(SimRadio::A1Reply(0x8017));
    Tick();  // the accepting tick
    EXPECT_EQ(JobState, 1);
    EXPECT_EQ(WaitTicks, 0);
    EXPECT_EQ(RxCount, 0);
    EXPECT_EQ(BtDelayTicks, 0);

    // Whatever arrives during the delay is not looked at, not even the reply
    // that the next state waits for; and no time-out counts.
    const Bytes during[] = {SimRadio::A1Reply(0x8018), {0x00, 0xFF}, SimRadio::A1Reply(0x8017)};
    for (int tick = 1; tick < 220; ++tick) {
        if (tick % 70 == 0)
            Deliver(during[tick / 70 - 1]);
        Tick();
        ASSERT_EQ(JobState, 1) << tick;
        ASSERT_EQ(WaitTicks, 0) << tick;
        ASSERT_EQ(BtDelayTicks, tick);
    }
    EXPECT_EQ(radio->RequestCount(), 1u);
    Deliver(SimRadio::A1Reply(0x8018));

    Tick();  // the 220th
    EXPECT_EQ(JobState, 2);
    EXPECT_EQ(RxCount, 0);
    EXPECT_EQ(WaitTicks, 0);
    EXPECT_TRUE(form->CheckTimer3->Enabled());
    const Request second = NextRequest();
    EXPECT_EQ(second.bytes, Frame18);
    EXPECT_EQ(second.speed, 19200u);

    // The 0x8018 that came before frame 0x18 went out is not its reply.
    Tick(5);
    EXPECT_EQ(JobState, 2);
    EXPECT_EQ(JobBusy, 1);
    EXPECT_TRUE(SerialPort.HoldsPort());
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
}

TEST_F(BtTicks, OnlyTheAwaitedReplyAtTheStartOfTheBufferIsAccepted)
{
    Bytes late = SimRadio::A1Reply(0x8017);
    late.insert(late.begin(), 0xA1);
    Bytes unfinished17 = SimRadio::A1Reply(0x8017);
    unfinished17.pop_back();
    Bytes unfinished18 = SimRadio::A1Reply(0x8018);
    unfinished18.pop_back();
    const struct {
        const char* what;
        uint8_t state;  // 0 or 2
        Bytes reply;
        bool accepted;
    } cases[] = {
        {"0x8017", 0, SimRadio::A1Reply(0x8017), true},
        {"0x8017 with a payload (not examined)", 0, SimRadio::A1Reply(0x8017, {9, 8, 7}), true},
        {"0x8018 while awaiting 0x8017", 0, SimRadio::A1Reply(0x8018), false},
        {"the request echoed", 0, Frame17, false},
        {"0x8012", 0, SimRadio::A1Reply(0x8012), false},
        {"0x8017 without its end byte", 0, unfinished17, false},
        {"0x8017 after a stray byte", 0, late, false},
        {"0x8017 while awaiting 0x8018", 2, SimRadio::A1Reply(0x8017), false},
        {"0x8018 without its end byte", 2, unfinished18, false},
    };
    ChooseDfu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunToWait(c.state);
        Deliver(c.reply);
        Tick();
        EXPECT_EQ(JobState, c.accepted ? c.state + 1 : c.state);
        EXPECT_EQ(WaitTicks, c.accepted ? 0 : 1);
        EXPECT_EQ(JobBusy, 1);
        Abandon();
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(BtTicks, AReplyInPiecesIsAcceptedOnceComplete)
{
    ChooseDfu();
    Start();
    const Bytes reply = SimRadio::A1Reply(0x8017);
    for (size_t i = 0; i < reply.size(); ++i) {
        Tick();
        ASSERT_EQ(JobState, 0) << i;
        Deliver({reply[i]});
    }
    Tick();
    EXPECT_EQ(JobState, 1);
}

// The time-out comes first: a reply complete on the 100th tick is not looked
// at, the frame goes out again and the old reply is gone with the count.
TEST_F(BtTicks, AReplyCompleteOnATimeOutTickIsNotAccepted)
{
    ChooseDfu();
    const struct {
        uint8_t state;
        uint16_t reply;
        Bytes frame;
    } cases[] = {{0, 0x8017, Frame17}, {2, 0x8018, Frame18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        RunToWait(c.state);
        Tick(99);
        Deliver(SimRadio::A1Reply(c.reply));
        Tick();
        EXPECT_EQ(JobState, c.state);
        EXPECT_EQ(RetryCount, 1);
        EXPECT_EQ(JobBusy, 1);
        EXPECT_EQ(NextRequest().bytes, c.frame);
        EXPECT_EQ(RxCount, 0);
        Tick();
        EXPECT_EQ(JobState, c.state);
        EXPECT_TRUE(form->CheckTimer3->Enabled());
        Abandon();
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(BtTicks, EachWaitHasItsThreeTimeOuts)
{
    RecordStateAtMessages();
    ChooseDfu();

    // A radio that never answers gets frame 0x17 three times, 100 ticks apart.
    Start();
    TimeOutThrice(Frame17);
    ExpectFailed(TimeOut, 0);
    EXPECT_EQ(radio->RequestCount(), 3u);

    // A new start opens the port again and begins in state 0. One time-out
    // in the first wait does not shorten the second: it starts at 0 again.
    shown.clear();
    EnglishUi = 0;
    Start();
    EXPECT_EQ(JobState, 0);
    Tick(100);
    EXPECT_EQ(RetryCount, 1);
    EXPECT_EQ(NextRequest().bytes, Frame17);
    Deliver(SimRadio::A1Reply(0x8017));
    Tick();
    EXPECT_EQ(RetryCount, 0);
    Tick(219);
    EXPECT_EQ(JobState, 1);  // the full delay again, after the failed run
    Tick();
    EXPECT_EQ(JobState, 2);
    EXPECT_EQ(NextRequest().bytes, Frame18);
    TimeOutThrice(Frame18);
    ExpectFailed(TimeOutZh, 2);
    EXPECT_EQ(radio->RequestCount(), 3u + 2 + 3);
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
}

}  // namespace
