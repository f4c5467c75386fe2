// The layer beneath the channel: port names, the probe, events and the
// ordered wait, the hand-over of window messages.
#include "platform/comport.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "tests/support/PtyPort.h"
#include "tests/support/TestWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>

using namespace std::chrono_literals;
using testsupport::TDeviceDir;
using testsupport::TPtyPort;

TEST(ComPortNames, FixedTableAndItsEnds)
{
    struct {
        int Com;
        const char* Name;
    } const rows[] = {
        {1, "ttyS0"},    {3, "ttyS2"},    {12, "ttyS11"},   {16, "ttyS15"}, {17, "ttyUSB0"},
        {40, "ttyUSB23"}, {41, "ttyACM0"}, {63, "ttyACM22"}, {0, nullptr},  {64, nullptr},
        {-1, nullptr},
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
    const std::string file = dir.ComPath(5);
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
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
