// The job frame: receive path, baud and port reading, the shared job start
// with its guards and messages, and the senders' bytes on a real channel.
#include "app/A1Frame.h"
#include "app/JobFrame.h"
#include "app/McuPackets.h"
#include "app/Messages.h"
#include "platform/comport.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "tests/app/AppFixture.h"
#include "tests/app/ExpectedMessages.h"
#include "tests/support/PtyPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testsupport::TDeviceDir;
using testsupport::TPtyPort;

// Adds two helpers to the app fixture: one that fills the port list with a single chosen entry,
// and one that feeds one received byte to the form's window procedure as the reader thread would.
class JobFrame : public AppFixture {
protected:
    // Replaces the whole port list with `entry` and selects it, so ReadSelectedPort and
    // OpenJobPort see exactly that text.
    void SelectPort(const String& entry)
    {
        form->ComboBox1->Clear();
        form->ComboBox1->Add(entry);
        form->ComboBox1->SetItemIndex(0);
    }

    void Deliver(uint8_t byte, intptr_t port = 3)
    {
        TMessage message;
        message.Msg = WM_PORT_BYTE;
        // The 0x300 above the byte checks that the handler masks WParam to its low 8 bits, e.g.
        // byte 0x41 arrives as 0x341 and must be stored as 0x41.
        message.WParam = 0x300u | byte;  // only the low 8 bits are the byte
        message.LParam = port;
        form->WndProc(message);
    }
};

TEST_F(JobFrame, ReceivePathKeepsTheFirst2048Bytes)
{
    // 2050 bytes go in but the count stops at 2048, so the last two are dropped; the values wrap
    // at 8 bits, e.g. i = 51 gives 256, stored as 0. LParam alternates between 3 and 44 to show
    // the port number plays no part.
    for (int i = 0; i < 2050; ++i)
        Deliver(static_cast<uint8_t>(i * 5 + 1), i % 2 ? 3 : 44);  // LParam is not looked at
    EXPECT_EQ(RxCount, 2048);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(RxBuffer[i], static_cast<uint8_t>(i * 5 + 1)) << i;

    // Another message does not reach the receive buffer.
    RxCount = 0;
    // A message other than WM_PORT_BYTE must leave the receive count untouched.
    TMessage other;
    other.Msg = WM_USER + 2;
    other.WParam = 0x55;
    form->WndProc(other);
    EXPECT_EQ(RxCount, 0);
}

TEST_F(JobFrame, ReadSelectedBaud)
{
    ASSERT_EQ(form->ComboBox3->Items(), (std::vector<String>{"19200", "38400", "57600"}));
    const struct {
        int index;
        int32_t baud;
    } cases[] = {{0, 19200}, {1, 38400}, {2, 57600}, {-1, 57600}};
    for (const auto& c : cases) {
        form->ComboBox3->SetItemIndex(c.index);
        form->ReadSelectedBaud();
        EXPECT_EQ(SelectedBaud, c.baud) << c.index;
    }
}

TEST_F(JobFrame, ReadSelectedPort)
{
    const struct {
        const char* entry;
        int32_t number;
    } cases[] = {{"COM1", 1},   {"COM7", 7}, {"COM12", 12},
                 {"COM63", 63}, {"COM", 0},  {"COM1234", 0}};
    for (const auto& c : cases) {
        SelectPort(c.entry);
        EXPECT_EQ(form->ReadSelectedPort(), std::optional<int32_t>(c.number)) << c.entry;
    }
    EXPECT_TRUE(shown.empty());
}

using Expected::PortNone;

TEST_F(JobFrame, NoneGivesNoPortAndTheEnglishMessage)
{
    // The "None" entry gives no port and the same PortNone box whichever language is set.
    for (uint8_t english : {1, 0}) {
        EnglishUi = english;
        shown.clear();
        SelectPort("None");
        EXPECT_EQ(form->ReadSelectedPort(), std::nullopt);
        EXPECT_EQ(shown, std::vector<TShownMessage>{PortNone});
    }
}

TEST_F(JobFrame, EveryMessageInBothLanguages)
{
    const struct {
        MessageId id;
        TShownMessage english, chinese;
    } cases[] = {
        {MessageId::PortNone, PortNone, PortNone},
        {MessageId::OpenFailedFont, Expected::OpenFailed, Expected::OpenFailedZh},
        {MessageId::OpenFailedMcu, Expected::OpenFailedMcu, Expected::OpenFailedZh},
        {MessageId::OpenFailedBt, Expected::OpenFailed, Expected::OpenFailedZh},
        {MessageId::NoUpgradeFile, Expected::NoFile, Expected::NoFileZh},
        {MessageId::NoDfuFile, Expected::NoDfu, Expected::NoDfu},
        {MessageId::LoadFailed, Expected::LoadFailed, Expected::LoadFailedZh},
        {MessageId::TimeOut, Expected::TimeOut, Expected::TimeOutZh},
        {MessageId::UpgradeSuccess, Expected::Success, Expected::SuccessZh},
        {MessageId::IdCodeWrong, Expected::IdWrong, Expected::IdWrongZh},
        {MessageId::DfuStartFailed, Expected::DfuStartFailed, Expected::DfuStartFailedZh},
    };
    // Each id is shown once with EnglishUi 1 and once with 0; some ids share a box, e.g.
    // OpenFailedFont and OpenFailedBt both give OpenFailed, and NoDfuFile and PortNone look the
    // same in both languages.
    for (const auto& c : cases) {
        shown.clear();
        EnglishUi = 1;
        ShowUserMessage(c.id);
        EnglishUi = 0;
        ShowUserMessage(c.id);
        EXPECT_EQ(shown, (std::vector<TShownMessage>{c.english, c.chinese})) << c.english.Text;
    }
}

// ---- The shared job start ------------------------------------------------

class JobStart : public JobFrame {
protected:
    // Device folder in which each TPtyPort created with it appears as a numbered COM port.
    TDeviceDir devices;
};

TEST_F(JobStart, BusyDoesNothingAtAll)
{
    TPtyPort port(devices, 3);
    SelectPort("COM3");
    JobBusy = 1;
    WaitTicks = 50;
    RetryCount = 2;
    // A busy job makes the start return nothing before any other step: no port is opened, the baud
    // list is not read so SelectedBaud stays 0, the counters keep 50 and 2, and no box appears.
    EXPECT_EQ(OpenJobPort(*form, MessageId::OpenFailedFont), std::nullopt);
    EXPECT_FALSE(SerialPort.HoldsPort());
    EXPECT_EQ(SelectedBaud, 0);  // the baud list was not read either
    EXPECT_EQ(WaitTicks, 50);
    EXPECT_EQ(RetryCount, 2);
    EXPECT_TRUE(shown.empty());
}

TEST_F(JobStart, NoneOpensNothingAndSendsNothing)
{
    TPtyPort port(devices, 3);
    for (uint8_t english : {1, 0}) {
        EnglishUi = english;
        shown.clear();
        SelectPort("None");
        WaitTicks = 50;
        RetryCount = 2;
        // "None" stops the start with the PortNone box before the counters are reset, and nothing
        // is written to the COM3 that does exist.
        EXPECT_EQ(OpenJobPort(*form, MessageId::OpenFailedMcu), std::nullopt);
        EXPECT_EQ(shown, std::vector<TShownMessage>{PortNone});
        EXPECT_FALSE(SerialPort.HoldsPort());
        EXPECT_EQ(WaitTicks, 50);
        EXPECT_EQ(RetryCount, 2);
        EXPECT_EQ(port.Available(), 0u);
    }
}

TEST_F(JobStart, OpenFailureShowsEachJobsBox)
{
    const struct {
        MessageId job;
        uint8_t english;
        TShownMessage box;
    } cases[] = {
        {MessageId::OpenFailedFont, 1, Expected::OpenFailed},
        {MessageId::OpenFailedFont, 0, Expected::OpenFailedZh},
        {MessageId::OpenFailedMcu, 1, Expected::OpenFailedMcu},
        {MessageId::OpenFailedMcu, 0, Expected::OpenFailedZh},
        {MessageId::OpenFailedBt, 1, Expected::OpenFailed},
        {MessageId::OpenFailedBt, 0, Expected::OpenFailedZh},
    };
    // Only COM4 exists, so the selected COM5 fails to open; other.Available staying 0 shows that
    // the start did not fall back to another port.
    TPtyPort other(devices, 4);
    SelectPort("COM5");  // nothing at COM5 in the device folder
    for (const auto& c : cases) {
        EnglishUi = c.english;
        shown.clear();
        WaitTicks = 50;
        RetryCount = 1;
        EXPECT_EQ(OpenJobPort(*form, c.job), std::nullopt);
        EXPECT_EQ(shown, std::vector<TShownMessage>{c.box});
        EXPECT_FALSE(SerialPort.HoldsPort());
        EXPECT_EQ(WaitTicks, 50);
        EXPECT_EQ(RetryCount, 1);
        EXPECT_EQ(other.Available(), 0u);
    }
}

// A port whose reader thread cannot be made is of no use: the start ends with
// the job's open-failure box and the port is free again, instead of a job
// that sends nothing and times out.
TEST_F(JobStart, AReaderThreadThatCannotBeMadeIsAnOpenFailure)
{
    const struct {
        MessageId job;
        TShownMessage box;
    } cases[] = {
        {MessageId::OpenFailedFont, Expected::OpenFailed},
        {MessageId::OpenFailedMcu, Expected::OpenFailedMcu},
        {MessageId::OpenFailedBt, Expected::OpenFailed},
    };
    TPtyPort port(devices, 3);
    SelectPort("COM3");
    // The refusal predicate returns true for every thread creation, so each start fails after the
    // port opened; passing an empty function at the end lifts the refusal.
    plat::SetThreadRefusal([](const char*) { return true; });
    for (const auto& c : cases) {
        shown.clear();
        WaitTicks = 50;
        EXPECT_EQ(OpenJobPort(*form, c.job), std::nullopt);
        EXPECT_EQ(shown, std::vector<TShownMessage>{c.box});
        EXPECT_FALSE(SerialPort.HoldsPort());
        // Probing COM3 succeeds only if the failed start closed the port again.
        EXPECT_TRUE(plat::ProbeComPort(3)) << "the port is free for the next try";
        EXPECT_EQ(WaitTicks, 50);
    }
    plat::SetThreadRefusal({});
    EXPECT_EQ(port.Available(), 0u);
    EXPECT_TRUE(OpenJobPort(*form, MessageId::OpenFailedFont)) << "a thread to be had again";
}

TEST_F(JobStart, OpensAt19200EightNoneOneAndClearsTheCounts)
{
    TPtyPort port(devices, 12);
    SelectPort("COM12");
    form->ComboBox3->SetItemIndex(2);
    WaitTicks = 80;
    RetryCount = 2;
    // The baud list gives SelectedBaud 57600, but the port itself is opened at 19200, 8 data bits,
    // no parity, one stop bit, in raw mode; the wait and retry counters are reset to 0 on success.
    EXPECT_EQ(OpenJobPort(*form, MessageId::OpenFailedFont), std::optional<int32_t>(12));
    EXPECT_TRUE(SerialPort.HoldsPort());
    EXPECT_EQ(SelectedBaud, 57600);
    EXPECT_EQ(port.Speed(), 19200u);
    const tcflag_t line = port.Line().c_cflag;
    EXPECT_EQ(line & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(line & PARENB, 0u);
    EXPECT_EQ(line & CSTOPB, 0u);
    EXPECT_TRUE(port.IsRaw());
    EXPECT_EQ(WaitTicks, 0);
    EXPECT_EQ(RetryCount, 0);
    EXPECT_TRUE(shown.empty());
}

// ---- Senders and the receive path on a real channel ----------------------

class Channel : public JobStart {
protected:
    // Opens COM3 through the job start and then starts the reader thread, so replies from the far
    // end reach RxBuffer; TearDown closes SerialPort before destroying the pseudo-terminal it is
    // using.
    void SetUp() override
    {
        JobStart::SetUp();
        port = std::make_unique<TPtyPort>(devices, 3);
        SelectPort("COM3");
        ASSERT_TRUE(OpenJobPort(*form, MessageId::OpenFailedFont));
        SerialPort.StartThread();
    }
    void TearDown() override
    {
        SerialPort.Close();
        port.reset();
        JobStart::TearDown();
    }
    // What the far end receives for one request.
    Bytes Received(size_t n) { return port->ReadExactly(n, 5s); }

    std::unique_ptr<TPtyPort> port;
};

TEST_F(Channel, A1SendersReachTheWire)
{
    SendCommandFrame(0x12);
    EXPECT_EQ(Received(8), CommandFrameBytes(0x12));
    SendBaudFrame(38400, 0x15);
    EXPECT_EQ(Received(9), (Bytes{0xA1, 0x00, 0x15, 0x00, 0x01, 0x02, 0x00, 0x02, 0xA4}));
    // Fills the first 2048 bytes, so block 1 of size 1024 takes bytes 1024 to 2047; the wire bytes
    // must equal the frame builder's bytes, and nothing more may follow.
    for (uint32_t i = 0; i < 2048; ++i)
        FontImage[i] = static_cast<uint8_t>(i ^ 0x5A);
    SendFontBlock(1, 1024, 2000, FontImage);
    EXPECT_EQ(Received(1040), FontBlockFrameBytes(1, 1024, 2000, FontImage));
    EXPECT_EQ(port->Available(), 0u);
}

TEST_F(Channel, McuSendersReachTheWire)
{
    for (uint32_t i = 0; i < McuImageSize; ++i)
        McuImage[i] = static_cast<uint8_t>(i * 3);
    // The header is filled from the image's first McuHeaderSize bytes before any packet is sent;
    // each request is then read back at its own fixed size of 7, 257, 9, 261 and 1 bytes.
    std::memcpy(McuHeader, McuImage, McuHeaderSize);
    SendBaudSet(57600);
    EXPECT_EQ(Received(7), (Bytes{'B', 'P', 'S', 'S', 'E', 'T', '3'}));
    SendBaudTest();
    EXPECT_EQ(Received(257), BaudTestPacket());
    SendIdCode();
    EXPECT_EQ(Received(9), IdCodePacket(McuImage));
    SendMcuPage(1, McuImage);
    EXPECT_EQ(Received(261), McuPagePacket(1, McuImage));
    SendEndMark();
    EXPECT_EQ(Received(1), Bytes{'E'});
}

TEST_F(Channel, ReplyArrivesInTheReceiveBuffer)
{
    SendCommandFrame(0x12);
    ASSERT_EQ(Received(8).size(), 8u);
    const Bytes reply{0xA1, 0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4};
    ASSERT_TRUE(port->Write(reply));
    // The far end's 8-byte reply travels through the reader thread; pumping hand-overs until the
    // count reaches 8 lets it land, and the reply check accepts it for 0x8012, the request's
    // command 0x12 with bit 15 set.
    PumpHandOvers(5s, [] { return RxCount >= 8; });
    EXPECT_EQ(RxCount, 8);
    EXPECT_TRUE(CheckReplyFrame(RxBuffer, 0x8012, RxCount));
}

}  // namespace
