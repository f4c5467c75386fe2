// Bytes both ways, the reader thread's life, and the waits that deliver
// hand-overs.
#include "SerialFixture.h"

#include "platform/comport.h"
#include "tests/support/DeviceStandIn.h"
#include "tests/support/Pattern.h"
#include "tests/support/ThreadProbe.h"

#include <numeric>

using testsupport::Pattern;
using testsupport::TPtyPort;

namespace {

using testsupport::ReaderThreadName;

// Waits until the /proc listing has settled at `count` reader threads
// (a thread just joined may linger in it for a moment).
int ReaderThreadsSettlingAt(int count)
{
    // Polls up to 200 times, 10 ms apart, so about 2 s in all, and stops as soon as the count
    // matches; the count is read once more, so the caller gets what the listing holds after the
    // wait even when it never settled.
    for (int i = 0; i < 200 && testsupport::CountThreadsNamed(ReaderThreadName) != count; ++i)
        std::this_thread::sleep_for(10ms);
    return testsupport::CountThreadsNamed(ReaderThreadName);
}

}  // namespace

// Request first gets the reader thread past its purges; the 258 bytes hold every byte value once,
// then 0xFF and 0x00 again, so a dropped, doubled or reordered byte shows in the comparison.
TEST_F(SerialChannel, EveryByteArrivesOnceInOrderWithTheComNumber)
{
    TPtyPort pty(dir, 12);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 12));
    port.StartThread();
    Request(port, pty);
    std::vector<uint8_t> sent(256);
    std::iota(sent.begin(), sent.end(), 0);
    sent.push_back(0xFF);
    sent.push_back(0x00);
    ASSERT_TRUE(pty.Write(sent));

    EXPECT_EQ(PumpBytes(sent.size()), sent);
    for (const TMessage& m : window.Messages) {
        EXPECT_EQ(m.Msg, WM_PORT_BYTE);
        EXPECT_EQ(m.LParam, 12);
    }
    port.Close();
    // Counted after Close, which can still deliver a hand-over in progress, so a late duplicate
    // would push the count above the 258 sent.
    EXPECT_EQ(window.Messages.size(), sent.size()) << "no byte twice";
}

TEST_F(SerialChannel, BytesBeforeStartThreadAreDropped)
{
    TPtyPort pty(dir, 3);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    // These three bytes are written before any thread exists and are confirmed waiting at the
    // port, so only the thread's start purge can remove them.
    ASSERT_TRUE(pty.Write(std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(pty.WaitToolInput(3, 5s));
    port.StartThread();
    // With no thread running, the queue would never empty and the wait below would only run out
    // its time.
    ASSERT_TRUE(ReaderThreadsSettlingAt(1) == 1);
    // Wait until the thread's start purge has emptied the queue (reading
    // the bytes would hand them over, and the test would see them).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A 0 ms WaitToolInput only checks whether input is still queued; the loop ends when it is
    // gone or after 10 s.
    while (pty.WaitToolInput(1, 0ms) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(pty.WaitToolInput(1, 0ms)) << "the start purge never came";
    // Written after the purge, 0x42 must be the only byte the window ever gets, as the check after
    // Close confirms.
    ASSERT_TRUE(pty.Write(std::vector<uint8_t>{0x42}));
    EXPECT_EQ(PumpBytes(1), std::vector<uint8_t>{0x42});
    port.Close();
    EXPECT_EQ(window.Bytes(WM_PORT_BYTE), std::vector<uint8_t>{0x42});
}

TEST_F(SerialChannel, RequestsGoOutWholeAndAReplyComesBack)
{
    TPtyPort pty(dir, 3);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    port.StartThread();
    // 2048 is the buffer size OpenJob asks for; each request must arrive whole before its two-byte
    // reply is written, and uint8_t(length) makes that reply's second byte 1, 1 and 0 here, though
    // only the count is checked.
    for (size_t length : {size_t(1), size_t(257), size_t(2048)}) {
        SCOPED_TRACE(length);
        const auto request = Pattern(length);
        port.Send(request.data(), uint16_t(request.size()));
        EXPECT_EQ(pty.ReadExactly(length, 5s), request);
        ASSERT_TRUE(pty.Write(std::vector<uint8_t>{0x80, uint8_t(length)}));
        // The window keeps every earlier reply, so the target is the count before this round plus
        // its two bytes.
        const size_t had = window.Messages.size();
        EXPECT_EQ(PumpBytes(had + 2).size(), had + 2);
    }
    port.Close();
}

// Close lets a pending message out before it returns: the stand-in's note
// of the writes is then complete.
TEST_F(SerialChannel, SendLongerThanTheBufferIsRefused)
{
    TPtyPort pty(dir, 3);
    for (size_t length : {size_t(16), size_t(17)}) {
        SCOPED_TRACE(length);
        testsupport::TDeviceStandIns standIns;
        TSerialPort port;
        ASSERT_TRUE(port.Open(window.Handle(), 3, 19200, NOPARITY, 8, ONESTOPBIT, EV_RXCHAR, 16));
        port.StartThread();
        const auto message = Pattern(length);
        port.Send(message.data(), uint16_t(message.size()));
        port.Close();
        if (length <= 16) {
            EXPECT_EQ(standIns.Log().WritesNow(), 1u);
            EXPECT_EQ(pty.ReadExactly(length, 5s), message);
        } else {
            EXPECT_EQ(standIns.Log().WritesNow(), 0u)
                << "a message longer than the buffer went out";
        }
    }
}

TEST_F(SerialChannel, SendBeforeStartThreadIsWrittenOnceTheThreadRuns)
{
    TPtyPort pty(dir, 3);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    const auto request = Pattern(40);
    port.Send(request.data(), uint16_t(request.size()));
    port.StartThread();
    EXPECT_EQ(pty.ReadExactly(40, 5s), request);
    port.Close();
}

TEST_F(SerialChannel, FontFrameSentJustBeforeCloseIsWrittenWhole)
{
    TPtyPort pty(dir, 3);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    port.StartThread();
    std::vector<uint8_t> frame = Pattern(1040);
    port.Send(frame.data(), uint16_t(frame.size()));
    // Zeroing the caller's vector right after Send means the far end can match Pattern(1040) only
    // if Send kept its own bytes.
    std::fill(frame.begin(), frame.end(), 0);  // Send copied it
    port.Close();
    // After Close the object holds no port and COM3 can be probed again, yet the frame sent just
    // before still arrives whole.
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_TRUE(plat::ProbeComPort(3));
    EXPECT_EQ(pty.ReadExactly(1040, 5s), Pattern(1040));
}

TEST_F(SerialChannel, FontFrameIsWrittenBeforeThePortIsReleased)
{
    testsupport::TDeviceStandIns standIns;
    TPtyPort pty(dir, 3);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    port.StartThread();
    const auto frame = Pattern(1040);
    port.Send(frame.data(), uint16_t(frame.size()));
    port.Close();
    const auto calls = standIns.Log().CallsNow();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "Write 1040");
    EXPECT_EQ(calls.back(), "Close");
}

TEST_F(SerialChannel, OpenOverAServingPortLeavesOneReaderThread)
{
    TPtyPort first(dir, 3), second(dir, 4);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 3));
    port.StartThread();
    ASSERT_EQ(ReaderThreadsSettlingAt(1), 1);

    // Open on an object already serving COM3 must tear down that port and its thread before it
    // takes COM4.
    ASSERT_TRUE(OpenJob(port, 4));
    EXPECT_TRUE(plat::ProbeComPort(3)) << "the earlier port is released";
    EXPECT_EQ(ReaderThreadsSettlingAt(1), 1) << "the earlier thread has ended; Open made the next";
    port.StartThread();
    port.StartThread();  // a second call makes no second thread
    EXPECT_EQ(ReaderThreadsSettlingAt(1), 1);
    // Gets the new thread past its purges before 7, 8, 9 are written at COM4's far end.
    Request(port, second);

    ASSERT_TRUE(second.Write(std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(PumpBytes(3), (std::vector<uint8_t>{7, 8, 9}));
    // LParam 4 shows the bytes came from the new port; three messages in all show that the COM3
    // thread handed over nothing.
    EXPECT_EQ(window.Messages.back().LParam, 4);
    port.Close();
    EXPECT_EQ(window.Messages.size(), 3u);
}

// Close and the destructor while the reader thread is blocked handing a byte
// to the window: the byte is handled inside the call, on this thread, and
// nothing but that hand-over runs inside it.
TEST_F(SerialChannel, EndingTheThreadDeliversTheByteInProgress)
{
    enum class TEnd { Close, Destroy };
    // The same steps run once ending with Close and once destroying the object, each round with a
    // new pty and port.
    for (TEnd end : {TEnd::Close, TEnd::Destroy}) {
        SCOPED_TRACE(end == TEnd::Close ? "Close" : "destructor");
        TPtyPort pty(dir, 3);
        auto port = std::make_unique<TSerialPort>();
        ASSERT_TRUE(OpenJob(*port, 3));
        std::atomic<int> queued{0};
        // The hook counts hand-overs queued for the window; as nothing pumps them, the reader
        // thread is left waiting on the single byte 0xFF.
        SetHandOverWakeup([&] { ++queued; });
        port->StartThread();
        Request(*port, pty);
        ASSERT_TRUE(pty.Write(std::vector<uint8_t>{0xFF}));
        for (int i = 0; i < 5000 && queued == 0; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(queued, 1) << "the reader thread is waiting on the hand-over";

        // inside is true only around Close or reset, so each message the window handles is
        // labelled by whether it ran during that call.
        bool inside = false;
        std::vector<std::string> ranInside;
        window.Messages.clear();
        window.OnMessage = [&](TMessage& m) {
            ranInside.push_back(inside ? "WndProc " + std::to_string(m.WParam) : "outside");
        };
        inside = true;
        if (end == TEnd::Close)
            port->Close();
        else
            port.reset();
        inside = false;
        // Clearing the hook and the handler keeps the next round and later tests from calling into
        // this round's locals.
        SetHandOverWakeup({});
        window.OnMessage = {};

        EXPECT_EQ(ranInside, std::vector<std::string>{"WndProc 255"});
        // The byte was handled on the test thread, and nothing is left to deliver afterwards, so
        // it was not queued a second time.
        ASSERT_EQ(window.Threads.back(), std::this_thread::get_id());
        EXPECT_EQ(DeliverHandOvers(), 0);
        EXPECT_TRUE(plat::ProbeComPort(3));
    }
}

TEST_F(SerialChannel, HangUpOfTheFarEndDoesNotSpin)
{
    // Made before the port, so it sees the reader thread start and can give that thread's CPU
    // clock.
    testsupport::TThreadClocks clocks(ReaderThreadName);
    TPtyPort pty(dir, 17);
    TSerialPort port;
    ASSERT_TRUE(OpenJob(port, 17));
    port.StartThread();
    ASSERT_TRUE(clocks.WaitStarted(1, 5s));
    const clockid_t reader = clocks.Latest();

    pty.HangUp();
    std::this_thread::sleep_for(100ms);  // let the thread see the hang-up
    // Across one idle second after the hang-up the reader thread may use under 100 ms of CPU; a
    // thread that kept waking on the hung-up port would use nearly the whole second.
    const auto before = testsupport::TThreadClocks::CpuTime(reader);
    std::this_thread::sleep_for(1s);
    const auto used = testsupport::TThreadClocks::CpuTime(reader) - before;
    EXPECT_LT(used, 100ms) << "the reader thread spins after the hang-up";

    const auto request = Pattern(10);
    port.Send(request.data(), uint16_t(request.size()));  // fails, unnoticed
    // Close must still end the thread after a write that failed.
    port.Close();
    EXPECT_FALSE(port.HoldsThread());
}
