// The MCU program job in real time, against the simulated radio over a
// pseudo-terminal: the timers run, the radio checks every packet.
#include "tests/app/ExpectedMessages.h"
#include "tests/app/JobFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testsupport::Request;
using testsupport::RequestKind;

// A *.fot of three pages whose addresses lie below, at and above 0xFFFF.
Bytes ThreePageFot()
{
    // One address below 0xFFFF, one exactly 0xFFFF and one above it. The radio thus receives a
    // page in each address form that the page packet distinguishes.
    const uint32_t addresses[] = {0x00001234, 0x0000FFFF, 0x00012300};
    // A 36-byte header followed by three 261-byte records. Header bytes other than the ID code
    // stay zero.
    Bytes fot(36 + 3 * 261, 0);
    // Header bytes 29 to 35 hold the ID code, here 0xA0, 0xA9, 0xB2 and so on, rising by 9.
    for (int i = 0; i < 7; ++i)
        fot[29 + i] = static_cast<uint8_t>(0xA0 + i * 9);
    for (int k = 0; k < 3; ++k) {
        uint8_t* r = fot.data() + 36 + 261 * k;
        // Each record starts with its address, least significant byte first. For example,
        // 0x00012300 is stored as 00 23 01 00.
        for (int b = 0; b < 4; ++b)
            r[b] = static_cast<uint8_t>(addresses[k] >> (8 * b));
        // The payload differs per record through the added k. A page sent twice or out of order
        // would therefore not match what the radio checks against.
        for (int i = 4; i < 261; ++i)
            r[i] = static_cast<uint8_t>(i * 7 + k);
    }
    return fot;
}

class McuJobLive : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        fot = ThreePageFot();
        // The simulated radio gets the file so it can check each packet against it. Baud choice 1
        // is selected to match the 38400 the radio expects after the switch.
        radio->ExpectMcu(fot);
        radio->SetBaudAfterSwitch(38400);
        SelectBaud(1);
        LoadFot(fot);
        // LoadFot must have shown no message, meaning the file was accepted, before the port is
        // chosen.
        ASSERT_TRUE(shown.empty());
        ASSERT_TRUE(SelectPort("COM3"));
    }

    size_t CountOf(RequestKind kind) const
    {
        size_t n = 0;
        for (const Request& r : radio->Requests())
            n += r.kind == kind;
        return n;
    }

    Bytes fot;
};

TEST_F(McuJobLive, ThreePagesReachTheRadio)
{
    ASSERT_TRUE(form->Button2->Click());
    ASSERT_TRUE(WaitShown(MessageId::UpgradeSuccess, 30s));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Form, "ShowMessage");
    EXPECT_EQ(shown[0], Expected::Success);
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();

    const std::vector<Request> requests = radio->Requests();
    // Frames 0x12 and 0x14, six steps (baud set, baud test, confirm, ID code, C0, 40), three pages
    // and the end mark: 12 requests.
    ASSERT_EQ(requests.size(), 2u + 6 + 3 + 1);
    EXPECT_EQ(requests[2].kind, RequestKind::BaudSet);
    // The baud set still goes at 19200 and the test pattern at 38400. The speed therefore changes
    // between these two requests.
    EXPECT_EQ(requests[2].speed, 19200u);
    EXPECT_EQ(requests[3].kind, RequestKind::BaudTest);
    EXPECT_EQ(requests[3].speed, 38400u);
    EXPECT_EQ(CountOf(RequestKind::Page), 3u);
    EXPECT_EQ(requests.back().kind, RequestKind::EndMark);

    // Success releases the port and clears JobBusy. It also re-enables Button2, stops the
    // animation timer and returns the progress bar to 0, while its maximum stays at the page
    // count.
    EXPECT_FALSE(SerialPort.HoldsPort());
    EXPECT_EQ(JobBusy, 0);
    EXPECT_TRUE(form->Button2->Enabled());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->ProgressBar1->Position(), 0);
    EXPECT_EQ(form->ProgressBar1->Max(), 3);
}

TEST_F(McuJobLive, RefusedIdCodeReleasesThePort)
{
    // The radio refuses the ID code, so the job ends before any page is sent.
    radio->RefuseIdCode();
    ASSERT_TRUE(form->Button2->Click());
    ASSERT_TRUE(WaitShown(MessageId::IdCodeWrong, 30s));
    EXPECT_EQ(shown, std::vector<TShownMessage>{Expected::IdWrong});
    EXPECT_FALSE(SerialPort.HoldsPort());
    EXPECT_EQ(JobBusy, 0);
    EXPECT_TRUE(form->Button2->Enabled());
    EXPECT_EQ(CountOf(RequestKind::Page), 0u);
    EXPECT_EQ(radio->Requests().back().kind, RequestKind::IdCode);

    // Released: the next job opens the same port and goes through.
    radio->RefuseIdCode(false);
    // Cleared so that only the second job's messages are looked at.
    shown.clear();
    ASSERT_TRUE(form->Button2->Click());
    ASSERT_TRUE(WaitShown(MessageId::UpgradeSuccess, 30s));
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
}

TEST_F(McuJobLive, SilentRadioTimesOut)
{
    // The radio stays silent long enough for all three tries of the first frame to time out.
    radio->StaySilentFor(1000);
    ASSERT_TRUE(form->Button2->Click());
    ASSERT_TRUE(WaitShown(MessageId::TimeOut, 60s));
    EXPECT_EQ(shown, std::vector<TShownMessage>{Expected::TimeOut});
    // The first frame and its two resends, nothing more.
    const std::vector<Request> requests = radio->Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const Request& r : requests) {
        EXPECT_EQ(r.kind, RequestKind::A1);
        EXPECT_EQ(r.command, 0x12);
    }
    EXPECT_FALSE(SerialPort.HoldsPort());
    EXPECT_EQ(JobBusy, 0);
    // The time-out that ends the job resets RetryCount, so the next job starts with zero tries
    // used.
    EXPECT_EQ(RetryCount, 0);
    EXPECT_TRUE(form->Button2->Enabled());
}

}  // namespace
