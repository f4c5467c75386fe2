#include "tests/support/HeldElsewhere.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

THeldElsewhere::THeldElsewhere(const std::string& path)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return;
    }
    // The shell opens the device on descriptor 3, says so, and waits for its
    // input to end.
    std::string script = "exec 3<>\"$1\" || exit 1; echo held; read x";
    std::string sh = "/bin/sh", c = "-c", name = "holder", device = path;
    char* argv[] = {sh.data(), c.data(), script.data(), name.data(), device.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    if (spawned != 0) {
        pid = -1;
        close(out[0]);
        ADD_FAILURE() << "cannot start " << sh;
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
