// The reader thread's order of work: what it reads before a write, what the
// write drops, what the next Open drops, and a write the device takes in parts.
#include "SerialFixture.h"

#include "tests/support/DeviceStandIn.h"
#include "tests/support/Pattern.h"

using testsupport::Pattern;
using testsupport::TPtyPort;

namespace {

using Bytes = std::vector<uint8_t>;

class SerialReaderOrder : public SerialChannel {
protected:
    testsupport::TDeviceStandIns standIns;
};

}  // namespace

// A late reply still unread when the next request goes out is dropped with
// the purge before the write; the reply to that request arrives whole.
TEST_F(SerialReaderOrder, BytesNotYetReadWhenAWriteBeginsAreDropped)
{
    TPtyPort pty(dir, 3);
    standIns.Log().HoldReads();
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    port.StartThread();
    Request(port, pty);
    ASSERT_TRUE(pty.Write(Bytes{1, 2, 3}));
    ASSERT_TRUE(pty.WaitToolInput(3, 5s));

    Request(port, pty);
    const Bytes reply{0x80, 0x12};
    ASSERT_TRUE(pty.Write(reply));
    ASSERT_TRUE(pty.WaitToolInput(reply.size(), 5s));
    standIns.Log().ReleaseReads();
    EXPECT_EQ(PumpBytes(reply.size()), reply);
    port.Close();
    EXPECT_EQ(window.Bytes(WM_PORT_BYTE), reply);
}

// The port readable and a write request at the same wake-up: the bytes that
// are there are read (and handed over) first, so the write's purge cannot
// drop them. Here the reply comes and the request is sent again while the
// thread is still inside the first write.
TEST_F(SerialReaderOrder, BytesThereAreReadBeforeTheNextWrite)
{
    TPtyPort pty(dir, 3);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    port.StartThread();
    standIns.Log().HoldWrites();
    const uint8_t request = 0x12;
    port.Send(&request, 1);
    ASSERT_TRUE(standIns.Log().WaitWriteHeld(5s));

    const Bytes reply{0x80, 0x12, 0xA4};
    ASSERT_TRUE(pty.Write(reply));
    ASSERT_TRUE(pty.WaitToolInput(reply.size(), 5s));
    const uint8_t again = 0x13;
    port.Send(&again, 1);
    standIns.Log().ReleaseWrites();

    // Until the reply is handed over nothing more is written: read the first
    // request before a purge could drop it at this end.
    EXPECT_EQ(pty.ReadExactly(1, 5s), Bytes{request});
    EXPECT_EQ(PumpBytes(reply.size()), reply);
    EXPECT_EQ(pty.ReadExactly(1, 5s), Bytes{again});
    port.Close();
}

// A job that found no file opened the port, and no thread wrote its message;
// the next Open starts without it.
TEST_F(SerialReaderOrder, NextOpenDropsAMessageNoThreadWrote)
{
    TPtyPort pty(dir, 3);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    const Bytes stale = Pattern(5);
    port.Send(stale.data(), uint16_t(stale.size()));
    ASSERT_TRUE(OpenJob(port, 3));
    port.StartThread();
    port.Close();  // would write a message still pending
    EXPECT_EQ(standIns.Log().WritesNow(), 0u);
}

// A pseudo-terminal takes some 14 KB at a time: a longer message goes out in
// parts, whole and in order, while the far end reads.
TEST_F(SerialChannel, MessageTheDeviceTakesInPartsGoesOutWhole)
{
    TPtyPort pty(dir, 3);
    TSerialPort port;
    constexpr uint16_t Longest = 65535;
    ASSERT_TRUE(port.Open(window.Handle(), 3, 19200, NOPARITY, 8, ONESTOPBIT,
                          EV_RXCHAR | EV_TXEMPTY, Longest));
    port.StartThread();
    const Bytes message = Pattern(Longest);
    port.Send(message.data(), Longest);
    EXPECT_EQ(pty.ReadExactly(Longest, 10s), message);
    port.Close();
}
