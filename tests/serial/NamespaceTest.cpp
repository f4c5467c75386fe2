// The open of a port by a tool that runs in a PID namespace of its own (a
// container, `unshare --pid`) while /proc shows the processes of the parent
// namespace: there the tool's own number is not the one getpid() gives.
#include "tests/support/PtyPort.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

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
