// The layer beneath the channel: port names, the probe, events and the
// ordered wait, the hand-over of window messages.
#include "platform/comport.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "tests/support/HeldElsewhere.h"
#include "tests/support/Pattern.h"
#include "tests/support/PtyPort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"
#include "tests/support/TtyDeviceOn.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::TDeviceDir;
using testsupport::TPtyPort;

TEST(ComPortNames, FixedTableAndItsEnds)
{
    struct {
        int Com;
        const char* Name;
    } const rows[] = {
        {1, "ttyS0"},    {3, "ttyS2"},     {12, "ttyS11"},  {16, "ttyS15"},
        {17, "ttyUSB0"}, {40, "ttyUSB23"}, {41, "ttyACM0"}, {63, "ttyACM22"},
        {0, nullptr},    {64, nullptr},    {-1, nullptr},
    };
    TDeviceDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Com);
        if (row.Name) {
            EXPECT_STREQ(plat::ComDeviceName(row.Com), row.Name);
            EXPECT_EQ(plat::ComDevicePath(row.Com), dir.Path() + "/" + row.Name);
        } else {
            EXPECT_EQ(plat::ComDeviceName(row.Com), nullptr);
            EXPECT_EQ(plat::ComDevicePath(row.Com), "");
        }
    }
}

TEST(ComPortNames, DeviceFolderFromTheEnvironment)
{
    {
        TDeviceDir dir;
        EXPECT_EQ(plat::DeviceDir(), dir.Path());
    }
    const char* saved = std::getenv("QUINTARELM_DEVICE_DIR");
    std::string keep = saved ? saved : "";
    setenv("QUINTARELM_DEVICE_DIR", "", 1);
    EXPECT_EQ(plat::DeviceDir(), "/dev");
    unsetenv("QUINTARELM_DEVICE_DIR");
    EXPECT_EQ(plat::DeviceDir(), "/dev");
    if (saved)
        setenv("QUINTARELM_DEVICE_DIR", keep.c_str(), 1);
}

TEST(ComPortProbe, PseudoTerminalUnderAnyTableNameIsPresent)
{
    TDeviceDir dir;
    TPtyPort ttyS(dir, 3), ttyUSB(dir, 17), ttyACM(dir, 41);
    for (int com : {3, 17, 41})
        EXPECT_TRUE(plat::ProbeComPort(com)) << "COM" << com;
    EXPECT_FALSE(plat::ProbeComPort(4));
    EXPECT_FALSE(plat::ProbeComPort(0));
    ttyS.Unlink();
    EXPECT_FALSE(plat::ProbeComPort(3));
    ttyS.Link();
    EXPECT_TRUE(plat::ProbeComPort(3));
}

TEST(ComPortProbe, NotATerminalIsNotAPort)
{
    TDeviceDir dir;
    testsupport::WriteFile(dir.ComPath(5), {});
    EXPECT_FALSE(plat::ProbeComPort(5));
}

TEST(ComPortProbe, HeldDeviceIsNotPresentAndIsFreeAfterClose)
{
    TDeviceDir dir;
    TPtyPort pty(dir, 7);
    auto device = plat::MakeTtyComDevice();
    ASSERT_TRUE(device->Open(dir.ComPath(7)));
    EXPECT_FALSE(plat::ProbeComPort(7));
    EXPECT_FALSE(plat::MakeTtyComDevice()->Open(dir.ComPath(7)));
    device->Close();
    EXPECT_TRUE(plat::ProbeComPort(7));
}

// A program that opened the port with no lock (a terminal program, cat)
// would take the radio's replies: the port is in use while it has it open,
// found by the device, whatever path the other program opened it by.
TEST(ComPortProbe, DeviceAnotherProcessHasOpenIsInUseUntilItCloses)
{
    TDeviceDir dir;
    TPtyPort held(dir, 7), free(dir, 20);
    {
        testsupport::THeldElsewhere holder(held.SlavePath());
        EXPECT_FALSE(plat::ProbeComPort(7));
        EXPECT_TRUE(plat::ProbeComPort(20));
        EXPECT_EQ(plat::ProbeComPorts(), std::vector<int>{20});
        auto device = plat::MakeTtyComDevice();
        EXPECT_FALSE(device->Open(dir.ComPath(7)));
        EXPECT_FALSE(held.Exclusive()) << "a refused open leaves the line as it was";
        ASSERT_TRUE(device->Open(dir.ComPath(20)));
        device->Close();
        holder.Release();
        EXPECT_TRUE(plat::ProbeComPort(7));
    }
    EXPECT_EQ(plat::ProbeComPorts(), (std::vector<int>{7, 20}));
    EXPECT_TRUE(plat::MakeTtyComDevice()->Open(dir.ComPath(7)));
}

// Two adapters, each taken by a terminal program of its own: neither is
// listed nor opened, while a third, free one is.
TEST(ComPortProbe, TwoPortsHeldAtOnceByTwoProgramsAreBothInUse)
{
    TDeviceDir dir;
    TPtyPort first(dir, 3), second(dir, 17), free(dir, 41);
    testsupport::THeldElsewhere one(first.SlavePath()), other(second.SlavePath());
    EXPECT_EQ(plat::ProbeComPorts(), std::vector<int>{41});
    for (int com : {3, 17}) {
        EXPECT_FALSE(plat::ProbeComPort(com)) << "COM" << com;
        EXPECT_FALSE(plat::MakeTtyComDevice()->Open(dir.ComPath(com))) << "COM" << com;
    }
    EXPECT_TRUE(plat::MakeTtyComDevice()->Open(dir.ComPath(41)));
}

// A busy program holds thousands of descriptors, the port's the last of
// them: the look shares them out among its threads and still finds it.
TEST(ComPortProbe, PortHeldAmongManyDescriptorsIsInUse)
{
    TDeviceDir dir;
    TPtyPort held(dir, 3), free(dir, 5);
    testsupport::THeldElsewhere holder(held.SlavePath(), testsupport::THold::AmongMany);
    EXPECT_EQ(plat::ProbeComPorts(), std::vector<int>{5});
    EXPECT_FALSE(plat::MakeTtyComDevice()->Open(dir.ComPath(3)));
    holder.Release();
    EXPECT_EQ(plat::ProbeComPorts(), (std::vector<int>{3, 5}));
}

// Several busy programs, each with thousands of descriptors: the port is
// held by the one with the fewest, as the last of them, in its last and
// partial slice. The look shares out every program's descriptors, not only
// the busiest one's.
TEST(ComPortProbe, PortHeldByOneOfSeveralBusyProgramsIsInUse)
{
    TDeviceDir dir;
    TPtyPort held(dir, 3), free(dir, 5);
    testsupport::TTempFolder files;
    const std::string plain = files.Write("plain", {});
    using testsupport::THold;
    testsupport::THeldElsewhere busiest(plain, THold::AmongMany, 12000),
        busy(plain, THold::AmongMany, 7000), holder(held.SlavePath(), THold::AmongMany, 3000);
    EXPECT_EQ(plat::ProbeComPorts(), std::vector<int>{5});
    EXPECT_FALSE(plat::ProbeComPort(3));
    EXPECT_FALSE(plat::MakeTtyComDevice()->Open(dir.ComPath(3)));
    holder.Release();
    EXPECT_EQ(plat::ProbeComPorts(), (std::vector<int>{3, 5}));
}

namespace {

// Where another process's descriptor `fd` leads; "" when it cannot be read.
std::string TargetOf(pid_t pid, int fd)
{
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

}  // namespace

// A program in a chroot or schroot reaches the port through the chroot's
// own dev folder (/srv/chroot/NAME/dev/pts/N): seen from outside, its
// descriptor does not lead into /dev. It holds the port all the same.
TEST(ComPortProbe, PortHeldFromInsideAChrootIsInUse)
{
    TDeviceDir dir;
    TPtyPort held(dir, 7), free(dir, 20);
    testsupport::THeldElsewhere holder(held.SlavePath(), testsupport::THold::InChroot);
    if (!holder.Refused().empty())
        GTEST_SKIP() << holder.Refused();
    const std::string target = TargetOf(holder.Pid(), 3);
    ASSERT_TRUE(target.ends_with(held.SlavePath()) && !target.starts_with("/dev/"))
        << "the holder's descriptor leads to " << target;
    EXPECT_EQ(plat::ProbeComPorts(), std::vector<int>{20});
    EXPECT_FALSE(plat::ProbeComPort(7));
    EXPECT_FALSE(plat::MakeTtyComDevice()->Open(dir.ComPath(7)));
    holder.Release();
    EXPECT_EQ(plat::ProbeComPorts(), (std::vector<int>{7, 20}));
}

// Root gets past another program's exclusive mode, which the kernel holds
// against everyone else: the tool refuses the port as the kernel would, and
// leaves the mode to the other program, which stays protected against later
// opens.
TEST(ComDevice, RefusedOpenLeavesAnotherProgramsExclusiveMode)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: the kernel refuses the open before the tool sees the mode";
    TDeviceDir dir;
    TPtyPort pty(dir, 3);
    testsupport::THeldElsewhere holder(pty.SlavePath(), testsupport::THold::Exclusive);
    ASSERT_TRUE(pty.Exclusive());
    EXPECT_FALSE(plat::ProbeComPort(3));
    EXPECT_FALSE(plat::MakeTtyComDevice()->Open(dir.ComPath(3)));
    EXPECT_TRUE(pty.Exclusive()) << "the tool cleared the other program's exclusive mode";
}

// On a pseudo-terminal the exclusive mode outlives the close of the program
// that set it, for as long as the master is open. No process holds the
// slave then, yet the kernel refuses it to everyone but root: the tool
// refuses it to root too.
TEST(ComDevice, ExclusiveModeLeftOnAPseudoTerminalRefusesThePort)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: the kernel refuses the open before the tool sees the mode";
    TDeviceDir dir;
    TPtyPort left(dir, 3), free(dir, 5);
    left.ReleaseToolSide();
    testsupport::THeldElsewhere(left.SlavePath(), testsupport::THold::Exclusive).Release();
    EXPECT_EQ(plat::ProbeComPorts(), std::vector<int>{5});
    EXPECT_FALSE(plat::MakeTtyComDevice()->Open(dir.ComPath(3)));
    EXPECT_TRUE(plat::MakeTtyComDevice()->Open(dir.ComPath(5)));
}

// The kernel refuses every later open of the line (but root's) while the
// tool has it; the mode goes with the tool's close.
TEST(ComDevice, OpenPortIsInExclusiveModeUntilClosed)
{
    TDeviceDir dir;
    TPtyPort pty(dir, 3);
    auto device = plat::MakeTtyComDevice();
    EXPECT_FALSE(pty.Exclusive());
    ASSERT_TRUE(device->Open(dir.ComPath(3)));
    EXPECT_TRUE(pty.Exclusive());
    device->Close();
    EXPECT_FALSE(pty.Exclusive());
}

TEST(ComDevice, RefusesSettingsOutsideItsTables)
{
    TDeviceDir dir;
    TPtyPort pty(dir, 2);
    auto device = plat::MakeTtyComDevice();
    ASSERT_TRUE(device->Open(dir.ComPath(2)));
    const plat::TLineSettings good{19200, 8, NOPARITY, ONESTOPBIT};
    EXPECT_TRUE(device->SetLine(good));
    const plat::TLineSettings refused[] = {
        {14400, 8, NOPARITY, ONESTOPBIT}, {4800, 8, NOPARITY, ONESTOPBIT},
        {19200, 9, NOPARITY, ONESTOPBIT}, {19200, 4, NOPARITY, ONESTOPBIT},
        {19200, 8, 3, ONESTOPBIT},        {19200, 8, NOPARITY, 1},
    };
    for (const auto& line : refused) {
        SCOPED_TRACE(testing::Message() << line.BaudRate << " " << int(line.DataBits) << " "
                                        << int(line.Parity) << " " << int(line.StopBits));
        EXPECT_FALSE(device->SetLine(line));
        EXPECT_EQ(pty.Speed(), 19200u);
    }
    plat::TLineSettings now;
    ASSERT_TRUE(device->GetLine(now));
    EXPECT_EQ(now, good);
    EXPECT_TRUE(device->RaiseModemLines()) << "a pseudo-terminal has no modem lines";
}

namespace {

// A terminal's settings with every flag set: all that the raw line clears
// is there to clear, INPCK included.
termios EverythingSet()
{
    termios t{};
    t.c_iflag = t.c_oflag = t.c_cflag = t.c_lflag = ~tcflag_t(0);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    return t;
}

// The kernel's defaults for a new terminal: cooked, 8 bits, 38400.
termios Cooked()
{
    termios t{};
    t.c_iflag = ICRNL | IXON | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | HUPCL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

}  // namespace

// Every parity, size and stop-bit code, from two starting lines: the line
// comes out raw with exactly those settings, and received parity is never
// checked.
TEST(ComLineSettings, RawLineForEveryParitySizeAndStopBits)
{
    const struct {
        uint8_t Code;
        tcflag_t Flags;
    } parities[] = {{NOPARITY, 0}, {ODDPARITY, PARENB | PARODD}, {EVENPARITY, PARENB}};
    const struct {
        uint8_t Bits;
        tcflag_t Flag;
    } sizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};
    const struct {
        uint8_t Code;
        tcflag_t Flag;
    } stops[] = {{ONESTOPBIT, 0}, {TWOSTOPBITS, CSTOPB}};
    const tcflag_t rawOffI =
        IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
    const tcflag_t rawOffL = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

    for (const termios start : {Cooked(), EverythingSet()}) {
        for (const auto& parity : parities)
            for (const auto& size : sizes)
                for (const auto& stop : stops) {
                    SCOPED_TRACE(testing::Message()
                                 << "parity " << int(parity.Code) << ", " << int(size.Bits)
                                 << " bits, stop code " << int(stop.Code));
                    termios t = start;
                    ASSERT_TRUE(plat::MakeRawLine(t, {19200, size.Bits, parity.Code, stop.Code}));
                    EXPECT_EQ(t.c_cflag & CSIZE, size.Flag);
                    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), parity.Flags);
                    EXPECT_EQ(t.c_cflag & CSTOPB, stop.Flag);
                    EXPECT_EQ(t.c_iflag & INPCK, 0u) << "received parity is checked";
                    EXPECT_EQ(t.c_iflag & rawOffI, 0u);
                    EXPECT_EQ(t.c_lflag & rawOffL, 0u);
                    EXPECT_EQ(t.c_oflag & OPOST, 0u);
                    EXPECT_EQ(t.c_cflag & (CRTSCTS | CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
                    EXPECT_EQ(t.c_cc[VMIN], 1);
                    EXPECT_EQ(t.c_cc[VTIME], 0);
                    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
                    EXPECT_EQ(cfgetispeed(&t), speed_t(B19200));
                }
    }
}

TEST(ComLineSettings, RatesOfTheTableAndNoOther)
{
    const struct {
        uint32_t Rate;
        speed_t Code;
    } rates[] = {
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto& rate : rates) {
        SCOPED_TRACE(rate.Rate);
        termios t = Cooked();
        ASSERT_TRUE(plat::MakeRawLine(t, {rate.Rate, 8, NOPARITY, ONESTOPBIT}));
        EXPECT_EQ(cfgetospeed(&t), rate.Code);
        EXPECT_EQ(cfgetispeed(&t), rate.Code);
    }
    for (uint32_t refused : {0u, 4800u, 14400u, 230400u}) {
        SCOPED_TRACE(refused);
        termios t = Cooked();
        EXPECT_FALSE(plat::MakeRawLine(t, {refused, 8, NOPARITY, ONESTOPBIT}));
        EXPECT_EQ(t.c_lflag, Cooked().c_lflag) << "a refused line leaves the settings";
    }
}

// A socket stands in for a slow line: its bytes stay queued until the far
// end takes them, and the write is over only then, so that the purge before
// the next write cannot cut it short.
TEST(ComDevice, WriteEndsOnlyOnceItsBytesHaveLeft)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    auto device = testsupport::TtyComDeviceOn(ends[0]);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->SetTimeouts({1000, 1000, 1000, 1000, 1000}));
    const std::vector<uint8_t> message = testsupport::Pattern(200);

    std::atomic<bool> taking{false};
    std::vector<uint8_t> taken;
    std::thread farEnd([&] {
        std::this_thread::sleep_for(200ms);  // the line is slow
        taking = true;
        while (taken.size() < message.size()) {
            uint8_t buffer[256];
            const ssize_t n = read(ends[1], buffer, sizeof buffer);
            if (n > 0)
                taken.insert(taken.end(), buffer, buffer + n);
            else
                std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(device->Write(message.data(), message.size()));
    EXPECT_TRUE(taking) << "the write ended with its bytes still queued";
    farEnd.join();
    EXPECT_EQ(taken, message);
    device->Close();
    close(ends[1]);
}

TEST(Events, ManualResetAndOrderedWait)
{
    std::array<plat::TEvent, 3> events;
    for (auto& e : events)
        ASSERT_TRUE(e.Create());
    const std::array<plat::TWaitable, 3> set{plat::TWaitable::Of(events[0]),
                                             plat::TWaitable::Of(events[1]),
                                             plat::TWaitable::Of(events[2])};
    EXPECT_EQ(plat::WaitForFirst(set, 0).Index, -1);

    events[2].Set();
    events[2].Set();
    EXPECT_EQ(plat::WaitForFirst(set, 0).Index, 2);
    EXPECT_EQ(plat::WaitForFirst(set, 0).Index, 2) << "manual reset: stays set";
    events[1].Set();
    EXPECT_EQ(plat::WaitForFirst(set, 0).Index, 1) << "the first in order wins";
    events[0].Set();
    EXPECT_EQ(plat::WaitForFirst(set, 0).Index, 0);
    events[0].Reset();
    events[1].Reset();
    EXPECT_FALSE(events[0].IsSet());
    EXPECT_EQ(plat::WaitForFirst(set, 0).Index, 2);
}

TEST(Events, WaitWakesOnSetFromAnotherThreadAndReportsHangUp)
{
    plat::TEvent event;
    ASSERT_TRUE(event.Create());
    TDeviceDir dir;
    TPtyPort pty(dir, 1);
    auto device = plat::MakeTtyComDevice();
    ASSERT_TRUE(device->Open(dir.ComPath(1)));
    const std::array<plat::TWaitable, 2> set{plat::TWaitable::Of(event),
                                             plat::TWaitable::Readable(device->WaitFd())};
    plat::TThread setter;
    ASSERT_TRUE(setter.Start([&] { event.Set(); }));
    EXPECT_EQ(plat::WaitForFirst(set).Index, 0);
    setter.Join();
    event.Reset();

    pty.HangUp();
    const plat::TWaitResult woke = plat::WaitForFirst(set);
    EXPECT_EQ(woke.Index, 1);
    EXPECT_TRUE(woke.HungUp);
}

TEST(HandOver, ToAWindowThatDoesNotExistFailsAtOnce)
{
    std::atomic<bool> sent{true};
    auto window = std::make_unique<testsupport::TRecordingWindow>();
    const HWND gone = window->Handle();
    window.reset();
    plat::TThread sender;
    ASSERT_TRUE(sender.Start([&] { sent = SendMessageSync(gone, WM_USER, 1, 2); }));
    WaitDeliveringHandOvers([&] { return sender.Finished(); });
    sender.Join();
    EXPECT_FALSE(sent);
    EXPECT_FALSE(SendMessageSync(nullptr, WM_USER, 0, 0));
}

TEST(HandOver, WindowDestroyedWhileAHandOverWaitsFailsIt)
{
    auto window = std::make_unique<testsupport::TRecordingWindow>();
    std::atomic<bool> queued{false};
    SetHandOverWakeup([&] { queued = true; });
    std::atomic<bool> sent{true};
    plat::TThread sender;
    const HWND target = window->Handle();
    ASSERT_TRUE(sender.Start([&] { sent = SendMessageSync(target, WM_USER, 1, 2); }));
    while (!queued)
        std::this_thread::yield();
    window.reset();
    WaitDeliveringHandOvers([&] { return sender.Finished(); });
    sender.Join();
    SetHandOverWakeup({});
    EXPECT_FALSE(sent);
}

TEST(HandOver, DeliveredInOrderOnTheDeliveringThreadWithWakeups)
{
    testsupport::TRecordingWindow window;
    std::atomic<int> wakeups{0};
    SetHandOverWakeup([&] { ++wakeups; });
    plat::TThread sender;
    ASSERT_TRUE(sender.Start([&] {
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(SendMessageSync(window.Handle(), WM_USER + 7, uintptr_t(i), -i));
    }));
    PumpHandOvers(5s, [&] { return window.Messages.size() == 50; });
    WaitDeliveringHandOvers([&] { return sender.Finished(); });
    sender.Join();
    SetHandOverWakeup({});
    ASSERT_EQ(window.Messages.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(window.Messages[size_t(i)].Msg, WM_USER + 7);
        EXPECT_EQ(window.Messages[size_t(i)].WParam, uintptr_t(i));
        EXPECT_EQ(window.Messages[size_t(i)].LParam, -i);
        EXPECT_EQ(window.Threads[size_t(i)], std::this_thread::get_id());
    }
    EXPECT_EQ(wakeups, 50);
    EXPECT_EQ(DeliverHandOvers(), 0);
}

TEST(HandOver, HandlerThatThrowsStillReleasesTheSender)
{
    testsupport::TRecordingWindow window;
    window.OnMessage = [](TMessage&) { throw std::runtime_error("handler failed"); };
    std::atomic<bool> sent{false};
    plat::TThread sender;
    ASSERT_TRUE(sender.Start([&] { sent = SendMessageSync(window.Handle(), WM_USER, 1, 2); }));
    bool thrown = false;
    while (!thrown) {
        try {
            PumpHandOvers(5s, [&] { return sender.Finished(); });
            break;
        } catch (const std::runtime_error&) {
            thrown = true;
        }
    }
    EXPECT_TRUE(thrown);
    WaitDeliveringHandOvers([&] { return sender.Finished(); });
    sender.Join();
    EXPECT_TRUE(sent);
}
