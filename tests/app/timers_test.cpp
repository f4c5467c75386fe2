// The class library's timer and the timers that hold a device notice back,
// read through the toolkit's timers beneath them after a known wait. No event
// loop runs while a test waits or takes the watch's changes, so no timer
// fires behind its back: a timer that is due shows 0 left until the test
// runs the loop.
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "tests/support/PtyPort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolkitProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testsupport::TimeToDeadline;
using testsupport::TimeToSettle;
using testsupport::TimeToTick;

// Whole milliseconds since `since`, rounded up.
milliseconds Since(Clock::time_point since)
{
    return std::chrono::ceil<milliseconds>(Clock::now() - since);
}

// A timer restarted at `started` (or later) has all its interval left but
// the time since then. The toolkit's coarse timers may move a tick by 5 %.
bool StartedAgain(milliseconds left, Clock::time_point started, milliseconds interval)
{
    return left + Since(started) >= interval - interval / 20 - 1ms;
}

constexpr milliseconds interval = 1000ms;

TEST(Timer, EnablingAnEnabledTimerKeepsItsNextTickAndOtherChangesStartItAgain)
{
    const struct {
        const char* what;
        std::function<void(TTimer&)> act;
        bool startsAgain;
    } cases[] = {
        {"enabled again", [](TTimer& t) { t.SetEnabled(true); }, false},
        {"given its interval again", [](TTimer& t) { t.SetInterval(unsigned(interval.count())); },
         false},
        {"disabled and enabled",
         [](TTimer& t) {
             t.SetEnabled(false);
             t.SetEnabled(true);
         },
         true},
        {"given another interval and its own again",
         [](TTimer& t) {
             t.SetInterval(unsigned(interval.count()) + 1);
             t.SetInterval(unsigned(interval.count()));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTimer timer(nullptr);
        timer.SetInterval(unsigned(interval.count()));
        ASSERT_TRUE(timer.Enabled());
        std::this_thread::sleep_for(interval / 4);
        const auto before = TimeToTick(timer);
        ASSERT_TRUE(before);
        ASSERT_LE(*before, interval * 3 / 4 + interval / 10);
        const auto acted = Clock::now();
        c.act(timer);
        const auto left = TimeToTick(timer);
        ASSERT_TRUE(left);
        if (c.startsAgain)
            EXPECT_TRUE(StartedAgain(*left, acted, interval)) << left->count() << " ms left";
        else
            EXPECT_LE(*left, *before) << "the next tick moved";
    }
}

// A window on a device folder of its own that records the notices it hears.
class NoticeWindow : public TForm {
public:
    using TForm::TForm;
    void Dispatch(TMessage& message) override
    {
        if (message.Msg == WM_DEVICECHANGE)
            seen.push_back(message.WParam);
    }
    std::vector<uintptr_t> seen;
};

class DeviceNoticeTimers : public ::testing::Test {
protected:
    static constexpr milliseconds SettleTime = 50ms;
    // The longest a notice waits after the first change it holds (the
    // toolkit's coarse timers may move it by 5 %).
    static constexpr milliseconds MostWait = 500ms + 25ms;

    void SetUp() override { ASSERT_NE(window.DeviceSettleTimer(), nullptr) << "no device watch"; }

    // The port's group or mode set: an attribute change, as udev makes one.
    void Change()
    {
        mode = mode == fs::perms::owner_all ? fs::perms::owner_read : fs::perms::owner_all;
        fs::permissions(port, mode);
    }

    testsupport::TDeviceDir dir;  // before the window, which watches it
    NoticeWindow window{nullptr};
    const fs::path port = fs::path(dir.Path()) / "ttyS0";
    fs::perms mode = fs::perms::owner_all;
};

TEST_F(DeviceNoticeTimers, TheSettleTimeStartsAgainWithEachChange)
{
    testsupport::WriteFile(port, {1});
    window.DeviceWatchReadable();
    ASSERT_TRUE(TimeToSettle(window));
    // Longer than the settle time: the timer is due, but no loop has run it.
    std::this_thread::sleep_for(2 * SettleTime);
    EXPECT_EQ(TimeToSettle(window), 0ms);
    Change();
    const auto taken = Clock::now();
    window.DeviceWatchReadable();
    const auto left = TimeToSettle(window);
    ASSERT_TRUE(left);
    EXPECT_TRUE(StartedAgain(*left, taken, SettleTime)) << left->count() << " ms left";
    EXPECT_TRUE(window.seen.empty());
    window.DeliverDeviceChanges();
    EXPECT_EQ(window.seen, std::vector<uintptr_t>{DBT_DEVICEARRIVAL});
    EXPECT_EQ(TimeToSettle(window), std::nullopt);
}

// A line that never stops changing (a change every 30 ms, well within the
// settle time) is heard of at the deadline, while the changes keep coming.
TEST_F(DeviceNoticeTimers, AStreamOfChangesIsHeardOfAtTheDeadline)
{
    testsupport::WriteFile(port, {1});
    window.DeviceWatchReadable();
    auto left = TimeToDeadline(window);
    ASSERT_TRUE(left) << "no deadline for the first change";
    EXPECT_LE(*left, MostWait);
    EXPECT_GT(*left, SettleTime) << "a burst of changes would be split";

    // The stream, with no loop running: each change starts the settle time
    // again and leaves the deadline as it is, until it is due.
    int changes = 0;
    while (*left > 0ms && changes < 200) {
        std::this_thread::sleep_for(30ms);
        Change();
        ++changes;
        window.DeviceWatchReadable();
        const auto now = TimeToDeadline(window);
        ASSERT_TRUE(now);
        ASSERT_LE(*now, *left) << "the deadline moved with change " << changes;
        left = now;
    }
    ASSERT_EQ(*left, 0ms) << "the deadline is not due after " << changes << " changes";
    EXPECT_TRUE(window.seen.empty());

    // The loop runs the due deadline; the stream goes on meanwhile, so the
    // settle time never passes.
    for (int more = 0; window.seen.empty() && more < 100; ++more) {
        Application->ProcessMessages();
        if (!window.seen.empty())
            break;
        Change();
        window.DeviceWatchReadable();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(window.seen, std::vector<uintptr_t>{DBT_DEVICEARRIVAL});
    EXPECT_EQ(TimeToDeadline(window), std::nullopt);

    // The next change is the first of the next notice: a deadline of its own.
    Change();
    window.DeviceWatchReadable();
    left = TimeToDeadline(window);
    ASSERT_TRUE(left);
    EXPECT_GT(*left, SettleTime);
}

}  // namespace
