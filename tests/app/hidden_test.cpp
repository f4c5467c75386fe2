// The hidden test control: one BCSP sync packet to COM3 at 38400 baud, even
// parity. A pseudo-terminal refuses even parity, so a device stand-in sits
// beneath the port: it records the settings asked for and passes the bytes
// through to the pseudo-terminal (at no parity), where the test reads them.
#include "platform/comport.h"
#include "tests/app/JobFixture.h"
#include "tests/support/DeviceStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const Bytes SyncPacket{0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDA, 0xDC, 0xED, 0xED, 0xA9, 0x7A, 0xC0};
const plat::TLineSettings BcspLine{38400, 8, EVENPARITY, ONESTOPBIT};

class HiddenControl : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        radio.reset();  // the test reads COM3 itself
        standIns = std::make_unique<testsupport::TDeviceStandIns>();
    }

    void TearDown() override
    {
        SerialPort.Close();
        standIns.reset();
        JobFixture::TearDown();
    }

    // The button is never visible: its handler is run as the form wired it.
    void Click() { form->Button7->OnClick(form->Button7); }

    size_t Writes()
    {
        const std::vector<std::string> calls = standIns->Log().CallsNow();
        return static_cast<size_t>(
            std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("Write"); }));
    }

    // The stand-in notes a write once it has returned, which can be just after
    // the far end has read its bytes: wait for the note.
    size_t WritesOnceNoted(size_t expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (Writes() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return Writes();
    }

    // Job state as an earlier job could have left it.
    void Scribble()
    {
        std::memset(RxBuffer, 0x5A, sizeof RxBuffer);
        RxCount = 7;
        JobState = 2;
        WaitTicks = 55;
        RetryCount = 1;
        PacketIndex = 9;
        PacketCount = 4;
    }

    std::unique_ptr<testsupport::TDeviceStandIns> standIns;
};

TEST_F(HiddenControl, SendsTheSyncPacketToCom3WhateverTheListsShow)
{
    testsupport::TPtyPort& com5 = AddPort(5);
    const struct {
        const char* what;
        const char* port;  // selected entry; nullptr: the list shows only "None"
        int baud;          // baud list index
    } cases[] = {
        {"COM5 at 19200", "COM5", 0},
        {"None at 57600, and COM3 opened again", nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.port) {
            ASSERT_TRUE(SelectPort(c.port));
        } else {
            form->ComboBox1->Clear();
            form->ComboBox1->Add("None");
            form->ComboBox1->SetItemIndex(0);
        }
        SelectBaud(c.baud);
        Scribble();
        const size_t writesBefore = Writes();

        Click();
        EXPECT_EQ(pty->ReadExactly(SyncPacket.size(), 5s), SyncPacket);
        EXPECT_EQ(WritesOnceNoted(writesBefore + 1), writesBefore + 1);  // one write of 12 bytes
        EXPECT_EQ(standIns->Log().CallsNow().back(), "Write 12");
        EXPECT_EQ(standIns->Log().LinesNow().back(), BcspLine);
        EXPECT_EQ(pty->Speed(), 38400u);
        EXPECT_EQ(com5.Available(), 0u);

        // The receive state is cleared, the rest of the job state untouched,
        // and nothing else runs.
        EXPECT_EQ(RxCount, 0);
        EXPECT_EQ(RxBuffer[0], 0);
        EXPECT_EQ(RxBuffer[2047], 0);
        EXPECT_EQ(JobState, 0);
        EXPECT_EQ(WaitTicks, 55);
        EXPECT_EQ(RetryCount, 1);
        EXPECT_EQ(PacketIndex, 9);
        EXPECT_EQ(PacketCount, 4);
        EXPECT_EQ(JobBusy, 0);
        for (TTimer* t : {form->DownLoadTimer, form->CheckTimer, form->Timer1, form->CheckTimer2,
                          form->FlashTimer, form->CheckTimer3})
            EXPECT_FALSE(t->Enabled());
        EXPECT_TRUE(shown.empty());

        // The port stays open: what COM3 sends next collects unread.
        EXPECT_TRUE(SerialPort.HoldsPort());
        EXPECT_TRUE(SerialPort.HoldsThread());
        ASSERT_TRUE(pty->Write(Bytes{0x01, 0x02, 0x03}));
        EXPECT_TRUE(DeliverUntil([] { return RxCount == 3; }));
        EXPECT_EQ(RxBuffer[2], 0x03);
    }
}

TEST_F(HiddenControl, NothingHappensWithoutCom3)
{
    const struct {
        const char* what;
        bool absent;  // else held by another program
    } cases[] = {{"absent", true}, {"held by another program", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<plat::TComDevice> other = plat::MakeTtyComDevice();
        if (c.absent)
            pty->Unlink();
        else
            ASSERT_TRUE(other->Open(deviceDir->ComPath(3)));
        Scribble();

        Click();
        EXPECT_FALSE(SerialPort.HoldsPort());
        EXPECT_FALSE(SerialPort.HoldsThread());
        EXPECT_EQ(Writes(), 0u);
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(RxCount, 7);
        EXPECT_EQ(RxBuffer[0], 0x5A);
        EXPECT_EQ(JobState, 2);
        other->Close();
        pty->Link();
    }
}

TEST_F(HiddenControl, AJobAfterItRunsNormally)
{
    Click();
    ASSERT_EQ(pty->ReadExactly(SyncPacket.size(), 5s), SyncPacket);
    ASSERT_TRUE(pty->Write(Bytes{0xC0, 0x00, 0xC0}));  // an answer nothing reads
    ASSERT_TRUE(DeliverUntil([] { return RxCount == 3; }));

    radio = std::make_unique<testsupport::SimRadio>(*pty);
    radio->SetBaudAfterSwitch(38400);
    SelectBaud(1);
    LoadPack(Bytes(3000, 0x21));
    ASSERT_TRUE(SelectPort("COM3"));
    ASSERT_TRUE(form->Button1->Click());
    EXPECT_EQ(standIns->Log().LinesNow().at(1),
              (plat::TLineSettings{19200, 8, NOPARITY, ONESTOPBIT}));
    ASSERT_TRUE(WaitShown(MessageId::UpgradeSuccess, 30s));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
    EXPECT_EQ(radio->FontBlockIndices(), (std::vector<uint16_t>{0, 1, 2}));
}

// The BCSP CRC: CRC-CCITT (x^16 + x^12 + x^5 + 1) with the register preset to
// all ones, each byte taken least significant bit first, no final inversion;
// the register is then bit-reversed.
uint16_t BcspCrc(const uint8_t* data, size_t length)
{
    uint16_t reg = 0xFFFF;  // kept reflected: bit 0 is the highest power
    for (size_t i = 0; i < length; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0x8408)
                            : static_cast<uint16_t>(reg >> 1);
    }
    uint16_t reversed = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (reg & (1u << bit))
            reversed |= static_cast<uint16_t>(1u << (15 - bit));
    return reversed;
}

TEST_F(HiddenControl, ThePacketIsAWellFormedBcspSync)
{
    Click();
    const Bytes p = pty->ReadExactly(12, 5s);
    ASSERT_EQ(p.size(), 12u);

    // SLIP: one delimiter at each end, nothing inside that needed escaping.
    EXPECT_EQ(p.front(), 0xC0);
    EXPECT_EQ(p.back(), 0xC0);
    for (size_t i = 1; i < 11; ++i)
        EXPECT_TRUE(p[i] != 0xC0 && p[i] != 0xDB) << i;

    // Header: sequence 0, acknowledgement 0, CRC present, unreliable,
    // link-establishment channel 1, payload of 4 bytes.
    EXPECT_EQ(p[1] & 0x07, 0);
    EXPECT_EQ((p[1] >> 3) & 0x07, 0);
    EXPECT_EQ((p[1] >> 6) & 1, 1);
    EXPECT_EQ(p[1] >> 7, 0);
    EXPECT_EQ(p[2] & 0x0F, 1);
    EXPECT_EQ((p[2] >> 4) | (p[3] << 4), 4);
    EXPECT_EQ(p[4], static_cast<uint8_t>(~(p[1] + p[2] + p[3])));
    EXPECT_EQ(Bytes(p.begin() + 5, p.begin() + 9), (Bytes{0xDA, 0xDC, 0xED, 0xED}));

    const uint16_t crc = BcspCrc(p.data() + 1, 8);
    EXPECT_EQ(p[9], crc >> 8);
    EXPECT_EQ(p[10], crc & 0xFF);
}

}  // namespace
