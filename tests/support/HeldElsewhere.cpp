#include "tests/support/HeldElsewhere.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

// How far an InChroot holder got before the machine refused it.
enum TChrootStep : int32_t { OwnNamespace, PrivateMounts, BindDevPts, ChangeRoot };

const char* StepName(int32_t step)
{
    switch (step) {
    case OwnNamespace: return "take a mount namespace of its own";
    case PrivateMounts: return "make its mounts private";
    case BindDevPts: return "bind /dev/pts into its chroot";
    default: return "chroot";
    }
}

// In the child: tells the test that the machine refused step `step` (with
// errno) and ends. Any other failure ends it without a word.
[[noreturn]] void SayRefused(TChrootStep step)
{
    const int32_t word[2] = {step, errno};
    if (errno == EPERM || errno == EACCES)
        (void)!(write(1, "skip", 4) == 4 && write(1, word, sizeof word) == ssize_t(sizeof word));
    _exit(1);
}

// In the child: enters the chroot at `root`, whose dev/pts is bound to
// /dev/pts in a mount namespace of the child's own.
void EnterChroot(const char* root, const char* devPts)
{
    if (unshare(CLONE_NEWNS) != 0)
        SayRefused(OwnNamespace);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        SayRefused(PrivateMounts);
    if (mount("/dev/pts", devPts, nullptr, MS_BIND, nullptr) != 0)
        SayRefused(BindDevPts);
    if (chroot(root) != 0 || chdir("/") != 0)
        SayRefused(ChangeRoot);
}

// In the child: opens `many` descriptors of its own, but the last, which
// is left for the device.
void OpenMany(int many)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    int last = -1;
    for (int i = 0; i < many; ++i) {
        const int fd = eventfd(0, 0);  // a file of its own each, as most descriptors are
        if (fd < 0)
            break;
        last = fd;
    }
    if (last >= 0)
        close(last);  // room for the device, the highest of them
}

// No shell sets the exclusive mode, holds thousands of descriptors or
// enters a chroot: a child of ours does. The test process has threads, so
// the child makes only system calls; it first lets go of every descriptor
// it inherited (the tests' own ends of other pseudo-terminals among them),
// so that it holds this device alone.
int ForkHolder(const std::string& path, THold how, int many, const std::string& root, int input,
               int output, pid_t& pid)
{
    const char* device = path.c_str();
    const std::string devPtsPath = root + "/dev/pts";
    const char* rootFolder = root.c_str();
    const char* devPts = devPtsPath.c_str();
    pid = fork();
    if (pid < 0)
        return errno;
    if (pid > 0)
        return 0;
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0)
        _exit(1);
    close_range(3, ~0u, 0);
    if (how == THold::AmongMany)
        OpenMany(many);
    if (how == THold::InChroot)
        EnterChroot(rootFolder, devPts);
    const int fd = open(device, O_RDWR | O_NOCTTY);
    if (fd < 0 || (how == THold::Exclusive && ioctl(fd, TIOCEXCL) != 0) || write(1, "held", 4) != 4)
        _exit(1);
    char byte;
    while (read(0, &byte, 1) > 0) {}
    _exit(0);
}

// Reads exactly `length` bytes; false when the pipe ends first.
bool ReadAll(int fd, void* data, size_t length)
{
    size_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, static_cast<char*>(data) + got, length - got);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

}  // namespace

THeldElsewhere::THeldElsewhere(const std::string& path, THold how, int many)
{
    std::string root;
    if (how == THold::InChroot) {
        chrootFolder = std::make_unique<TTempFolder>("quintarelm-chroot");
        root = chrootFolder->Path().string();
        std::filesystem::create_directories(root + "/dev/pts");
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return;
    }
    const int spawned = how == THold::Open ? SpawnShell(path, in[0], out[1], pid)
                                           : ForkHolder(path, how, many, root, in[0], out[1], pid);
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
    int32_t refusal[2] = {};  // the step and its errno
    const bool heard = ReadAll(out[0], said, 4);
    if (heard && std::string(said) == "skip" && ReadAll(out[0], refusal, sizeof refusal))
        refused = std::string("the holder could not ") + StepName(refusal[0]) + ": " +
                  std::strerror(refusal[1]);
    else if (!heard || std::string(said) != "held")
        ADD_FAILURE() << "the holder could not open " << path;
    close(out[0]);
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
