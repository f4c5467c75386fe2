// The MCU program job tick by tick: the checker and the sender are fired by
// hand, replies are put into the receive buffer as the reader thread would,
// and the requests are read where the radio sees them. The radio stays
// silent, so no byte arrives that the test did not put there.
#include "app/A1Frame.h"
#include "app/McuPackets.h"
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

const Bytes IdCode{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// A *.fot: the header with the ID code in bytes 29 to 35, then `pages`
// records of 261 bytes, then `tail` more bytes.
Bytes MakeFot(int pages, int tail = 0)
{
    Bytes fot(36 + 261 * pages + tail, 0);
    std::copy(IdCode.begin(), IdCode.end(), fot.begin() + 29);
    for (int k = 0; k < pages; ++k) {
        uint8_t* r = fot.data() + 36 + 261 * k;
        r[1] = static_cast<uint8_t>(0x10 + k);  // address 0x1000, 0x1100, ...
        for (int i = 4; i < 261; ++i)
            r[i] = static_cast<uint8_t>(k * 31 + i);
    }
    return fot;
}

const Bytes Frame12{0xA1, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4};
const Bytes Frame14{0xA1, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0xA4};

using namespace Expected;

// The reply that each state accepts.
Bytes GoodReply(uint8_t state)
{
    switch (state) {
    case 0: return SimRadio::A1Reply(0x8012);
    case 1: return SimRadio::A1Reply(0x8014);
    case 2: return {'B'};
    case 3: return BaudTestPacket();
    case 4: return {'C'};
    case 6:
    case 7: return {0x20};
    case 8: return {'P', 0x00, 0x10, 0xFF};
    default: return {0x06};  // 5 and 9
    }
}

class McuTicks : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        radio->StaySilentFor(1'000'000);
        SelectBaud(2);  // 57600
        LoadFot(MakeFot(3));
        ASSERT_EQ(McuDataLength, 3u * 261);
        // Each end records what the window shows at the moment of its message.
        atMessage = [this] {
            busyAtMessage = JobBusy;
            button2AtMessage = form->Button2->Enabled();
        };
    }

    void Start()
    {
        ASSERT_TRUE(form->Button2->Click());
        ASSERT_EQ(JobBusy, 1);
        sent.push_back(NextRequest());
    }

    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            form->CheckTimer2->Fire();
    }

    // One accepted reply: the checker hands over to the sender, which sends
    // the next request; returns that request.
    Request Accept(const Bytes& reply)
    {
        const uint8_t state = JobState;
        Deliver(reply);
        Tick();
        EXPECT_TRUE(form->FlashTimer->Enabled()) << "state " << int(state);
        EXPECT_FALSE(form->CheckTimer2->Enabled()) << "state " << int(state);
        form->FlashTimer->Fire();
        EXPECT_TRUE(form->CheckTimer2->Enabled()) << "state " << int(state);
        EXPECT_FALSE(form->FlashTimer->Enabled()) << "state " << int(state);
        sent.push_back(NextRequest());
        return sent.back();
    }

    // Starts a job and answers every request until the job waits in `state`
    // (state 8: for page 0).
    void RunTo(uint8_t state)
    {
        Start();
        for (uint8_t s = 0; s < state && s < 8; ++s)
            Accept(GoodReply(s));
        while (state == 9 && JobState != 9 && !HasFailure())
            Accept(GoodReply(8));
        ASSERT_EQ(JobState, state);
    }

    // Drops the job as the shared fixture does, and forgets its requests.
    void AbandonJob()
    {
        Abandon();
        sent.clear();
    }

    // The checker waits and nothing else runs.
    void ExpectWaiting(uint8_t state)
    {
        EXPECT_EQ(JobState, state);
        EXPECT_EQ(JobBusy, 1);
        EXPECT_TRUE(form->CheckTimer2->Enabled());
        EXPECT_FALSE(form->FlashTimer->Enabled());
    }

    // What every end leaves: the port released, both job timers off, the
    // job no longer busy and its button usable again.
    void ExpectEnded()
    {
        EXPECT_FALSE(SerialPort.HoldsPort());
        EXPECT_FALSE(SerialPort.HoldsThread());
        EXPECT_FALSE(form->CheckTimer2->Enabled());
        EXPECT_FALSE(form->FlashTimer->Enabled());
        EXPECT_EQ(JobBusy, 0);
        EXPECT_TRUE(form->Button2->Enabled());
    }

    std::vector<Request> sent;  // every request of the job, in order
    int busyAtMessage = -1;
    int button2AtMessage = -1;
};

TEST_F(McuTicks, StartSendsTheFirstFrameAndStartsTheChecker)
{
    std::memset(RxBuffer, 0x5A, sizeof RxBuffer);
    RxCount = 9;
    JobState = 7;
    PacketIndex = 40;
    WaitTicks = 80;  // left by an earlier job: every start clears the counts
    RetryCount = 2;
    Start();
    EXPECT_EQ(sent[0].bytes, Frame12);  // an empty 0x12 frame
    EXPECT_EQ(sent[0].speed, 19200u);
    ExpectWaiting(0);
    EXPECT_EQ(SelectedBaud, 57600);
    EXPECT_EQ(RxCount, 0);
    EXPECT_EQ(RxBuffer[0], 0);
    EXPECT_EQ(RxBuffer[2047], 0);
    EXPECT_EQ(PacketIndex, 0);
    EXPECT_EQ(PacketCount, 3);
    EXPECT_EQ(form->ProgressBar1->Max(), 3);
    EXPECT_EQ(form->ProgressBar1->Position(), 0);
    EXPECT_FALSE(form->Button2->Enabled());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_TRUE(SerialPort.HoldsThread());
    EXPECT_EQ(WaitTicks, 0);
    EXPECT_EQ(RetryCount, 0);
    EXPECT_TRUE(shown.empty());

    // A second press while the job runs does nothing.
    EXPECT_FALSE(form->Button2->Click());
    form->Button2Click(nullptr);
    EXPECT_EQ(JobBusy, 1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(radio->RequestCount(), 1u);
}

TEST_F(McuTicks, WithoutAFileThePortOpensAndNothingIsSent)
{
    const struct {
        const char* what;
        Bytes file;  // loaded through the chooser when not empty
        uint32_t dataLength;
    } cases[] = {
        {"no file chosen", {}, 0},
        {"a refused 37-byte file", Bytes(37, 0x20), 0},
        {"one byte after the header", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        McuDataLength = 0;
        if (!c.file.empty())
            LoadFot(c.file);
        else
            McuDataLength = c.dataLength;
        shown.clear();
        ASSERT_TRUE(form->Button2->Click());
        EXPECT_EQ(shown, std::vector<TShownMessage>{NoFile});
        EXPECT_TRUE(SerialPort.HoldsPort());  // stays open until the next open
        EXPECT_FALSE(SerialPort.HoldsThread());
        EXPECT_EQ(JobBusy, 0);
        EXPECT_TRUE(form->Button2->Enabled());
        EXPECT_FALSE(form->CheckTimer2->Enabled());
        EXPECT_EQ(radio->RequestCount(), 0u);
    }
}

// The whole job, step by step: each request, the speed it went at, the
// progress, and what the success leaves.
TEST_F(McuTicks, EveryStepInOrderToSuccess)
{
    Start();
    EXPECT_EQ(Accept(GoodReply(0)).bytes, Frame14);
    const Request baudSet = Accept(GoodReply(1));
    EXPECT_EQ(baudSet.bytes, (Bytes{'B', 'P', 'S', 'S', 'E', 'T', '3'}));
    EXPECT_EQ(pty->Speed(), 19200u);

    // The speed changes when 'B' is accepted, before the test pattern goes.
    Deliver({'B'});
    Tick();
    EXPECT_EQ(pty->Speed(), 57600u);
    form->FlashTimer->Fire();
    sent.push_back(NextRequest());
    EXPECT_EQ(sent.back().bytes, BaudTestPacket());

    EXPECT_EQ(Accept(GoodReply(3)).bytes, (Bytes{'B', 'P', 'S', 'C', 'O', 'N', 'F'}));
    const Request id = Accept(GoodReply(4));
    EXPECT_EQ(Bytes(id.bytes.begin() + 1, id.bytes.begin() + 8), IdCode);
    EXPECT_EQ(Accept(GoodReply(5)).bytes, (Bytes{0x20, 0x00, 0xC0, 0xD0}));
    EXPECT_EQ(Accept(GoodReply(6)).bytes, (Bytes{0x20, 0x00, 0x40, 0xD0}));
    EXPECT_FALSE(form->Timer1->Enabled());

    // State 7's reply starts the animation; the pages follow, in order.
    const Bytes fot = MakeFot(3);
    for (int k = 0; k < 3; ++k) {
        const Request page = Accept(GoodReply(k == 0 ? 7 : 8));
        EXPECT_TRUE(form->Timer1->Enabled());
        ASSERT_EQ(page.bytes.size(), 261u) << k;
        EXPECT_EQ(page.bytes[0], 'P');
        EXPECT_EQ(page.bytes[2], 0x10 + k);
        EXPECT_TRUE(std::equal(page.bytes.begin() + 4, page.bytes.begin() + 260,
                               fot.begin() + 36 + 261 * k + 4))
            << k;
        EXPECT_EQ(JobState, 8);
        EXPECT_EQ(PacketIndex, k + 1);
        EXPECT_EQ(form->ProgressBar1->Position(), k + 1);
    }
    EXPECT_EQ(Accept(GoodReply(8)).bytes, Bytes{'E'});
    EXPECT_EQ(JobState, 9);
    EXPECT_EQ(form->ProgressBar1->Position(), 0);

    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].speed, i < 3 ? 19200u : 57600u) << "request " << i;

    Tick(5);
    form->Timer1->Fire();
    ASSERT_NE(StatusAreaShows(), "");
    RetryCount = 1;  // as if one time-out had come; the success keeps it
    Deliver({0x06});
    Tick();
    EXPECT_EQ(shown, std::vector<TShownMessage>{Success});
    EXPECT_EQ(StatusAreaShows(), "");  // wiped
    EXPECT_EQ(busyAtMessage, 0);
    EXPECT_EQ(button2AtMessage, 0);  // enabled once the message is closed
    ExpectEnded();
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(RxCount, 0);
    EXPECT_EQ(WaitTicks, 6);  // the ticks of the last wait stay
    EXPECT_EQ(RetryCount, 1);
    EXPECT_EQ(JobState, 9);
    EXPECT_EQ(radio->RequestCount(), sent.size());
}

// A reply that the state does not take: the tick only counts.
TEST_F(McuTicks, EachStateRefusesOtherReplies)
{
    Bytes echo256 = BaudTestPacket();
    echo256.pop_back();
    Bytes echo258 = BaudTestPacket();
    echo258.push_back(0x00);
    Bytes echoSecondByteWrong = BaudTestPacket();
    echoSecondByteWrong[1] = 0x01;
    const struct {
        uint8_t state;
        const char* what;
        Bytes reply;
    } cases[] = {
        {0, "the reply of 0x14", SimRadio::A1Reply(0x8014)},
        {0, "a 0x8012 frame short of its end byte", {0xA1, 0x80, 0x12, 0x00, 0x00, 0x00, 0x00}},
        {1, "the reply of 0x12", SimRadio::A1Reply(0x8012)},
        {2, "C", {'C'}},
        {3, "an echo of 256 bytes", echo256},
        {3, "an echo of 258 bytes", echo258},
        {3, "257 bytes with 01 second", echoSecondByteWrong},
        {3, "B alone", {'B'}},
        {4, "B", {'B'}},
        {5, "neither 06 nor 45", {0x07}},
        {6, "21", {0x21}},
        {7, "06", {0x06}},
        {8, "P without FF at byte 3", {'P', 0x00, 0x10, 0xFE}},
        {8, "FF at byte 3 without P", {'Q', 0x00, 0x10, 0xFF}},
        {9, "45", {0x45}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunTo(c.state);
        const size_t requests = seen;
        Tick(3);
        Deliver(c.reply);
        Tick(3);
        ExpectWaiting(c.state);
        EXPECT_EQ(WaitTicks, 6);
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(radio->RequestCount(), requests);
        AbandonJob();
    }
}

TEST_F(McuTicks, RepliesTakenOnTheBytesTheyNameAlone)
{
    // A page reply counts on bytes 0 and 3, whatever else comes.
    RunTo(8);
    Deliver({'P', 0x77, 0x66, 0xFF, 0x01, 0x02});
    Tick();
    EXPECT_TRUE(form->FlashTimer->Enabled());
    EXPECT_EQ(JobState, 8);

    // An echo of 42 00 and 255 other bytes, arriving over several ticks:
    // taken at the tick at which it has exactly 257 bytes.
    AbandonJob();
    RunTo(3);
    Bytes echo(257, 0xEE);
    echo[0] = 'B';
    echo[1] = 0x00;
    Deliver(Bytes(echo.begin(), echo.begin() + 200));
    Tick();
    EXPECT_EQ(JobState, 3);
    Deliver(Bytes(echo.begin() + 200, echo.end()));
    Tick();
    EXPECT_EQ(JobState, 4);
    EXPECT_EQ(RxCount, 0);
    EXPECT_EQ(RxBuffer[0], 0);  // zeroed for the next test
}

TEST_F(McuTicks, IdCodeRefusedEndsTheJob)
{
    for (uint8_t english : {1, 0}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        shown.clear();
        RunTo(5);
        Tick(100);  // one time-out on the way: the ID failure keeps the count
        sent.push_back(NextRequest());
        EnglishUi = english;  // the language when the message is shown counts
        Deliver({0x45, 0x99});
        Tick();
        EXPECT_EQ(shown, std::vector<TShownMessage>{english ? IdWrong : IdWrongZh});
        EXPECT_EQ(busyAtMessage, 1);  // cleared once the box is closed
        EXPECT_EQ(button2AtMessage, 0);
        ExpectEnded();
        EXPECT_EQ(JobState, 5);
        EXPECT_EQ(RxCount, 0);
        EXPECT_EQ(RxBuffer[0], 0x45);  // the buffer keeps the reply
        EXPECT_EQ(RxBuffer[1], 0x99);
        EXPECT_EQ(WaitTicks, 0);
        EXPECT_EQ(RetryCount, 1);
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_EQ(form->ProgressBar1->Position(), 0);
        EnglishUi = 1;
    }

    // 06 goes on to the commands, and the 45 test of the same tick finds
    // the buffer zeroed.
    shown.clear();
    RunTo(5);
    Deliver({0x06});
    Tick();
    EXPECT_EQ(JobState, 6);
    EXPECT_TRUE(shown.empty());
}

// The 100th tick is a time-out and sends again the request the state waits
// on, at the speed of that moment; no reply is looked at on that tick.
TEST_F(McuTicks, TimeOutResendsTheStatesRequest)
{
    for (uint8_t state = 0; state <= 9; ++state) {
        SCOPED_TRACE("state " + std::to_string(state));
        RunTo(state);
        const Request waitedOn = sent.back();
        const int progress = form->ProgressBar1->Position();
        const uint16_t index = PacketIndex;
        Tick(99);
        EXPECT_EQ(WaitTicks, 99);
        Deliver(GoodReply(state));  // complete on the time-out tick: not taken
        Tick();
        const Request again = NextRequest();
        EXPECT_EQ(again.bytes, waitedOn.bytes);
        EXPECT_EQ(again.speed, state <= 2 ? 19200u : 57600u);
        ExpectWaiting(state);
        EXPECT_EQ(WaitTicks, 0);
        EXPECT_EQ(RetryCount, 1);
        EXPECT_EQ(RxCount, 0);
        EXPECT_EQ(RxBuffer[0], GoodReply(state)[0]);  // not zeroed
        EXPECT_EQ(PacketIndex, index);
        EXPECT_EQ(form->ProgressBar1->Position(), progress);
        AbandonJob();
    }
}

TEST_F(McuTicks, ResentPageIsFollowedByTheNextPage)
{
    RunTo(8);
    const Request page0 = sent.back();
    const Request page1 = Accept(GoodReply(8));
    Tick(100);
    EXPECT_EQ(NextRequest().bytes, page1.bytes);
    EXPECT_EQ(form->ProgressBar1->Position(), 2);
    const Request page2 = Accept(GoodReply(8));
    EXPECT_EQ(page2.bytes[2], 0x12);
    EXPECT_NE(page2.bytes, page1.bytes);
    EXPECT_NE(page2.bytes, page0.bytes);
    EXPECT_EQ(Accept(GoodReply(8)).bytes, Bytes{'E'});
}

// Time-outs count over the whole job: the third, in whatever state, ends it.
TEST_F(McuTicks, ThirdTimeOutEndsTheJob)
{
    for (uint8_t english : {1, 0}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        shown.clear();
        RunTo(2);
        Tick(100);
        sent.push_back(NextRequest());
        Accept(GoodReply(2));
        Accept(GoodReply(3));
        Accept(GoodReply(4));
        Accept(GoodReply(5));
        Accept(GoodReply(6));
        Accept(GoodReply(7));
        Accept(GoodReply(8));  // page 1 is out
        Tick(100);
        sent.push_back(NextRequest());
        EXPECT_EQ(RetryCount, 2);
        EnglishUi = english;
        Tick(99);
        EXPECT_TRUE(shown.empty());
        form->Timer1->Fire();
        const String status = StatusText;
        Tick();
        EXPECT_EQ(shown, std::vector<TShownMessage>{english ? TimeOut : TimeOutZh});
        EXPECT_EQ(StatusAreaShows(), status);  // what the animation drew last stays
        EXPECT_EQ(busyAtMessage, 0);
        EXPECT_EQ(button2AtMessage, 1);
        ExpectEnded();
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_EQ(RetryCount, 0);
        EXPECT_EQ(WaitTicks, 0);
        EXPECT_EQ(JobState, 8);
        EXPECT_EQ(form->ProgressBar1->Position(), 2);  // kept where it was
        EXPECT_EQ(radio->RequestCount(), seen);        // nothing sent a third time
        EnglishUi = 1;
    }
}

// The start gives every job its three full tries, whatever the last job left.
TEST_F(McuTicks, NextJobGetsThreeFullTries)
{
    RunTo(9);
    Tick(100);
    sent.push_back(NextRequest());
    Tick(100);
    sent.push_back(NextRequest());
    Tick(40);
    Deliver({0x06});
    Tick();
    ASSERT_EQ(shown, std::vector<TShownMessage>{Success});
    ASSERT_EQ(RetryCount, 2);
    ASSERT_EQ(WaitTicks, 41);

    shown.clear();
    Start();
    for (int timeOut = 1; timeOut <= 2; ++timeOut) {
        Tick(100);
        EXPECT_EQ(NextRequest().bytes, Frame12) << timeOut;
        EXPECT_TRUE(shown.empty());
    }
    Tick(100);
    EXPECT_EQ(shown, std::vector<TShownMessage>{TimeOut});
}

TEST_F(McuTicks, PageCountFromTheDataLength)
{
    const struct {
        const char* what;
        uint32_t dataLength;
        uint16_t pages;
    } cases[] = {
        {"a data part of 100 bytes", 100, 0},
        {"one record", 261, 1},
        {"a last record short of only its unused byte", 2 * 261 - 1, 2},
        {"a last record short of two bytes", 2 * 261 - 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        McuDataLength = c.dataLength;
        RunTo(7);
        for (uint16_t k = 0; k < c.pages; ++k) {
            const Request page = Accept(GoodReply(k == 0 ? 7 : 8));
            EXPECT_EQ(page.bytes[0], 'P');
            EXPECT_EQ(page.bytes[2], 0x10 + k);
        }
        EXPECT_EQ(Accept(GoodReply(c.pages == 0 ? 7 : 8)).bytes, Bytes{'E'});
        EXPECT_EQ(PacketCount, c.pages);
        EXPECT_EQ(form->ProgressBar1->Max(), c.pages);
        EXPECT_EQ(JobState, 9);
        AbandonJob();
    }
}

}  // namespace
