// The class library's timer, read through the toolkit's timer beneath it
// after a known wait. No event loop runs while a test waits, so no timer
// fires behind its back.
#include "platform/vcl/ExtCtrls.h"
#include "tests/support/ToolkitProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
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

}  // namespace
