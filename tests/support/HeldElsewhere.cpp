#include "tests/support/HeldElsewhere.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// The shell opens the device on descriptor 3, says so, and waits for its
// input to end.
int SpawnShell(const std::string& path, int input, int output, pid_t& pid)
{
    std::string script = "exec 3<>\"$1\" || exit 1; echo held; read x";
    std::string sh = "/bin/sh", c = "-c", name = "holder", device = path;
    char* argv[] = {sh.data(), c.data(), script.data(), name.data(), device.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// No shell sets the exclusive mode or holds thousands of descriptors: a
// child of ours does. The test process has threads, so the child makes only
// system calls; it first lets go of every descriptor it inherited (the
// tests' own ends of other pseudo-terminals among them), so that it holds
// this device alone.
int ForkHolder(const std::string& path, THold how, int input, int output, pid_t& pid)
{
    const char* device = path.c_str();
    pid = fork();
    if (pid < 0)
        return errno;
    if (pid > 0)
        return 0;
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0)
        _exit(1);
    close_range(3, ~0u, 0);
    if (how == THold::AmongMany) {
        rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        int last = -1;
        for (int i = 0; i < ManyDescriptors; ++i) {
            const int fd = eventfd(0, 0);  // a file of its own each, as most descriptors are
            if (fd < 0)
                break;
            last = fd;
        }
        if (last >= 0)
            close(last);  // room for the device, the highest of them
    }
    const int fd = open(device, O_RDWR | O_NOCTTY);
    if (fd < 0 || (how == THold::Exclusive && ioctl(fd, TIOCEXCL) != 0) || write(1, "held", 4) != 4)
        _exit(1);
    char byte;
    while (read(0, &byte, 1) > 0) {}
    _exit(0);
}

}  // namespace

THeldElsewhere::THeldElsewhere(const std::string& path, THold how)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return;
    }
    const int spawned = how == THold::Open ? SpawnShell(path, in[0], out[1], pid)
                                           : ForkHolder(path, how, in[0], out[1], pid);
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    if (spawned != 0) {
        pid = -1;
        close(out[0]);
        ADD_FAILURE() << "cannot start the holder of " << path;
        return;
    }
    char said[5] = {};
    size_t got = 0;
    while (got < 4) {
        const ssize_t n = read(out[0], said + got, 4 - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(out[0]);
    if (std::string(said) != "held")
        ADD_FAILURE() << "the holder could not open " << path;
}

THeldElsewhere::~THeldElsewhere()
{
    Release();
}

void THeldElsewhere::Release()
{
    if (toChild >= 0)
        close(toChild);
    toChild = -1;
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace testsupport
