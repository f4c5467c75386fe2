// The open of a port by a tool that runs in a PID namespace of its own (a
// container, `unshare --pid`): where /proc shows the processes of the parent
// namespace, the tool's own number is not the one getpid() gives; where the
// namespace has a /proc of its own, no holder outside it is seen.
#include "tests/support/HeldElsewhere.h"
#include "tests/support/PtyPort.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The exit status of a command run without a shell, found on PATH; -1 when
// it could not be started or did not exit.
int ExitStatus(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ComDevice, FreePortOpensFromAPidNamespaceOfItsOwn)
{
    if (ExitStatus({"unshare", "--pid", "--fork", "true"}) != 0)
        GTEST_SKIP() << "unshare --pid --fork cannot run here (it needs root)";
    testsupport::TDeviceDir dir;
    testsupport::TPtyPort pty(dir, 3);
    pty.ReleaseToolSide();  // the tool runs in another process
    const std::string device = dir.ComPath(3);
    ASSERT_EQ(ExitStatus({PORT_OPEN, device}), 0) << "the free port is refused outside a namespace";
    EXPECT_EQ(ExitStatus({"unshare", "--pid", "--fork", PORT_OPEN, device}), 0)
        << "in a PID namespace of its own the tool took its own descriptor for another holder";
}

// In a container whose /proc is its own the look sees no holder outside it,
// but another program's exclusive mode still tells that the line is taken:
// the tool refuses it as the kernel refuses everyone but root.
TEST(ComDevice, AnotherProgramsExclusiveModeRefusesThePortWhereNoHolderIsSeen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: the kernel refuses the open before the tool sees the mode";
    const std::vector<std::string> inContainer = {"unshare", "--pid", "--fork", "--mount-proc"};
    const auto run = [&](const std::vector<std::string>& command) {
        std::vector<std::string> args = inContainer;
        args.insert(args.end(), command.begin(), command.end());
        return ExitStatus(args);
    };
    if (run({"true"}) != 0)
        GTEST_SKIP() << "unshare --pid --fork --mount-proc cannot run here";
    testsupport::TDeviceDir dir;
    testsupport::TPtyPort plainPort(dir, 3), exclusivePort(dir, 5);
    testsupport::THeldElsewhere plainHolder(plainPort.SlavePath());
    testsupport::THeldElsewhere carefulHolder(exclusivePort.SlavePath(),
                                              testsupport::THold::Exclusive);
    ASSERT_EQ(run({PORT_OPEN, dir.ComPath(3)}), 0)
        << "the container's /proc shows the holder outside it: this test shows nothing here";
    EXPECT_EQ(run({PORT_OPEN, dir.ComPath(5)}), 1)
        << "the tool took a port that another program holds in exclusive mode";
    EXPECT_TRUE(exclusivePort.Exclusive()) << "the tool cleared the other program's exclusive mode";
}
