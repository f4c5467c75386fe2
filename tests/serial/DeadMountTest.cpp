// The look at the other processes for a port they hold, when one of their
// descriptors is a file of a mount whose server no longer answers (a hung
// network or FUSE mount): a stat of that file never comes back.
#include "tests/support/DeadMount.h"
#include "platform/comport.h"
#include "tests/support/HeldElsewhere.h"
#include "tests/support/PtyPort.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::TDeadMount;
using testsupport::TDeviceDir;
using testsupport::TPtyPort;

namespace {

// Work on a thread of its own, which the dead mount may keep waiting:
// Finish ends the mount, which frees it, and joins it.
class TBeside {
public:
    TBeside(TDeadMount& mount, std::function<void()> work)
        : mount(mount), thread([this, work = std::move(work)] {
              work();
              done.set_value();
          })
    {
    }
    ~TBeside() { Finish(); }
    TBeside(const TBeside&) = delete;
    TBeside& operator=(const TBeside&) = delete;

    bool EndsWithin(std::chrono::milliseconds limit)
    {
        return ended.wait_for(limit) == std::future_status::ready;
    }
    void Finish()
    {
        if (!thread.joinable())
            return;
        mount.End();
        thread.join();
    }

private:
    TDeadMount& mount;
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread thread;
};

}  // namespace

TEST(ComPortProbe, AFileOnAMountThatStoppedAnsweringDoesNotStopTheLook)
{
    // COM20 is held by no one: the look for it goes through every process,
    // the holder of the dead mount's file among them.
    TDeviceDir dir;
    TPtyPort held(dir, 7), free(dir, 20);
    testsupport::THeldElsewhere holder(held.SlavePath());
    TDeadMount mount;
    if (!mount.Available())
        GTEST_SKIP() << mount.WhyNot();

    // The mount is dead indeed: a stat of the held file does not come back
    // (until the mount ends).
    const std::string file = mount.HeldPath();
    TBeside statOfTheFile(mount, [file] {
        struct stat st;
        stat(file.c_str(), &st);
    });
    EXPECT_FALSE(statOfTheFile.EndsWithin(200ms)) << "a stat of " << file << " came back";

    struct {
        std::vector<int> Ports;
        bool Present7 = true, Present20 = false, Opened7 = true, Opened20 = false;
    } seen;
    TBeside look(mount, [&] {
        seen.Ports = plat::ProbeComPorts();
        seen.Present7 = plat::ProbeComPort(7);
        seen.Present20 = plat::ProbeComPort(20);
        seen.Opened7 = plat::MakeTtyComDevice()->Open(dir.ComPath(7));
        auto device = plat::MakeTtyComDevice();
        seen.Opened20 = device->Open(dir.ComPath(20));
        device->Close();
    });
    // The look takes a fraction of this; once it has passed, the mount ends,
    // which frees a look that waits on it: a fault fails, it does not hang.
    const bool inTime = look.EndsWithin(20s);
    look.Finish();
    statOfTheFile.Finish();
    ASSERT_TRUE(inTime) << "the look at the other processes waited on a file that process "
                        << mount.HolderPid() << " holds on a mount that does not answer";
    EXPECT_EQ(seen.Ports, std::vector<int>{20});
    EXPECT_FALSE(seen.Present7);
    EXPECT_TRUE(seen.Present20);
    EXPECT_FALSE(seen.Opened7);
    EXPECT_TRUE(seen.Opened20);
}
