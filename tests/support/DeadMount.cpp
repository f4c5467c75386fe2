#include "tests/support/DeadMount.h"

#include <gtest/gtest.h>

#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr auto SetUpLimit = 10s;  // for each word of a child while it sets up

constexpr const char HeldName[] = "held";
constexpr uint64_t RootNode = FUSE_ROOT_ID;
constexpr uint64_t HeldNode = 2;

// A child's descriptors: the pipes from and to the test, and the server's
// connection to the kernel.
constexpr int ControlFd = 3, ReportFd = 4, FuseFd = 5;

// What a child tells the test: how far it got, and the error that stopped
// it there (the holder's descriptor once it holds the file).
enum TStep : int32_t {
    OpenDevice,
    OwnNamespace,
    PrivateMounts,
    Mount,
    Mounted,
    Stopped,
    OpenFile,
    Held
};
struct TWord {
    int32_t Step;
    int32_t Value;
};

// In the children, forked from a test that may run threads: system calls
// and plain memory only, never an allocation.

void Say(TStep step, int32_t value)
{
    const TWord word{step, value};
    (void)!write(ReportFd, &word, sizeof word);
}

[[noreturn]] void Fail(TStep step)
{
    Say(step, errno);
    _exit(1);
}

// Makes a child of `parent` end with the thread that forked it and keep of
// the descriptors only its pipes, as ControlFd and ReportFd; 0 to 2 read
// and write /dev/null.
void BecomeChild(pid_t parent, int control, int report)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    // Above their new numbers first, so that neither lands on the other.
    control = fcntl(control, F_DUPFD, FuseFd + 1);
    report = fcntl(report, F_DUPFD, FuseFd + 1);
    if (control < 0 || report < 0 || dup2(control, ControlFd) < 0 || dup2(report, ReportFd) < 0)
        _exit(1);
    close_range(ReportFd + 1, ~0U, 0);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
        _exit(1);
    close(null);
}

// Waits until the test closes the control pipe (or ends), then ends.
[[noreturn]] void WaitForTheEnd()
{
    for (;;) {
        char c;
        const ssize_t n = read(ControlFd, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            _exit(0);
    }
}

// Answers request `unique`: error 0 and the body, or a negative errno.
void Send(uint64_t unique, int32_t error, const void* body, size_t size)
{
    char out[sizeof(fuse_out_header) + sizeof(fuse_entry_out)];  // room for the longest
    if (size > sizeof out - sizeof(fuse_out_header))
        return;
    const fuse_out_header header{uint32_t(sizeof header + size), error, unique};
    memcpy(out, &header, sizeof header);
    if (size)
        memcpy(out + sizeof header, body, size);
    (void)!write(FuseFd, out, sizeof header + size);
}

template <class T>
void Answer(uint64_t unique, const T& body)
{
    Send(unique, 0, &body, sizeof body);
}

void Refuse(uint64_t unique, int error)
{
    Send(unique, -error, nullptr, 0);
}

fuse_attr AttrOf(uint64_t node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == RootNode ? S_IFDIR | 0755 : S_IFREG | 0444;
    attr.nlink = node == RootNode ? 2 : 1;
    attr.blksize = 4096;
    return attr;
}

// Answers one request. Every answer is valid for no time (entry_valid and
// attr_valid 0), so that each lookup and stat asks again.
void AnswerRequest(const char* request, size_t length)
{
    fuse_in_header in;
    if (length < sizeof in)
        return;
    memcpy(&in, request, sizeof in);
    const char* body = request + sizeof in;
    const size_t bodyLength = length - sizeof in;
    switch (in.opcode) {
    case FUSE_INIT: {
        fuse_init_in init{};
        memcpy(&init, body, std::min(bodyLength, sizeof init));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(FUSE_KERNEL_MINOR_VERSION, init.minor);
        out.max_readahead = init.max_readahead;
        out.max_write = 4096;
        out.time_gran = 1;
        Answer(in.unique, out);
        return;
    }
    case FUSE_LOOKUP:
        if (in.nodeid == RootNode && bodyLength == sizeof HeldName &&
            memcmp(body, HeldName, sizeof HeldName) == 0) {
            fuse_entry_out entry{};
            entry.nodeid = HeldNode;
            entry.generation = 1;
            entry.attr = AttrOf(HeldNode);
            Answer(in.unique, entry);
        } else {
            Refuse(in.unique, ENOENT);
        }
        return;
    case FUSE_GETATTR:
        if (in.nodeid == RootNode || in.nodeid == HeldNode) {
            fuse_attr_out out{};
            out.attr = AttrOf(in.nodeid);
            Answer(in.unique, out);
        } else {
            Refuse(in.unique, ENOENT);
        }
        return;
    case FUSE_OPEN: {
        fuse_open_out out{};
        out.fh = 1;
        Answer(in.unique, out);
        return;
    }
    case FUSE_FLUSH:
    case FUSE_RELEASE: Send(in.unique, 0, nullptr, 0); return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET: return;  // the kernel expects no answer
    default: Refuse(in.unique, ENOSYS);
    }
}

// The server: mounts the file system on `dir` in a mount namespace of its
// own and answers until the test says stop; from then on it reads no
// request, and ends when the control pipe closes.
[[noreturn]] void Serve(const char* dir, const char* options)
{
    const int fuse = open("/dev/fuse", O_RDWR);
    if (fuse < 0 || dup2(fuse, FuseFd) < 0)
        Fail(OpenDevice);
    if (unshare(CLONE_NEWNS) != 0)
        Fail(OwnNamespace);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        Fail(PrivateMounts);
    if (mount("quintarelm-test", dir, "fuse", MS_NOSUID | MS_NODEV, options) != 0)
        Fail(Mount);
    Say(Mounted, 0);

    alignas(8) char request[2 * FUSE_MIN_READ_BUFFER];
    for (;;) {
        pollfd ready[2] = {{ControlFd, POLLIN, 0}, {FuseFd, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            _exit(1);
        }
        if (ready[0].revents)
            break;  // told to stop, or the test is gone
        const ssize_t n = read(FuseFd, request, sizeof request);
        if (n > 0)
            AnswerRequest(request, size_t(n));
        else if (errno != EINTR && errno != ENOENT)  // ENOENT: the request was withdrawn
            _exit(1);
    }
    Say(Stopped, 0);
    WaitForTheEnd();
}

// The holder: opens the file and keeps it open until the control pipe closes.
[[noreturn]] void Hold(const char* path)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        Fail(OpenFile);
    Say(Held, fd);
    WaitForTheEnd();
}

// In the test.

// Forks a child that runs `run` (which never returns) with the pipes.
template <class Run>
bool StartChild(TDeadMount::TChild& child, Run run)
{
    int control[2], report[2];
    if (pipe2(control, O_CLOEXEC) != 0)
        return false;
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(control[0]);
        close(control[1]);
        return false;
    }
    const pid_t parent = getpid();
    child.Pid = fork();
    if (child.Pid == 0) {
        BecomeChild(parent, control[0], report[1]);
        run();
    }
    close(control[0]);
    close(report[1]);
    child.Control = control[1];
    child.Report = report[0];
    return child.Pid > 0;
}

// Ends the child now and reaps it.
void EndChild(TDeadMount::TChild& child)
{
    if (child.Pid > 0) {
        kill(child.Pid, SIGKILL);
        while (waitpid(child.Pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (child.Control >= 0)
        close(child.Control);
    if (child.Report >= 0)
        close(child.Report);
    child = {};
}

// The child's next word; false when none comes within the limit.
bool Hear(const TDeadMount::TChild& child, TWord& word)
{
    pollfd ready{child.Report, POLLIN, 0};
    const int limit = int(std::chrono::milliseconds(SetUpLimit).count());
    return poll(&ready, 1, limit) == 1 &&
           read(child.Report, &word, sizeof word) == ssize_t(sizeof word);
}

const char* StepName(int32_t step)
{
    switch (step) {
    case OpenDevice: return "open /dev/fuse";
    case OwnNamespace: return "take a mount namespace of its own";
    case PrivateMounts: return "make its mounts private";
    case Mount: return "mount";
    case OpenFile: return "open the file";
    default: return "go on";
    }
}

// Whether the machine refuses the mount (rather than the mount failing).
bool Refused(const TWord& word)
{
    const bool noRight = word.Value == EPERM || word.Value == EACCES;
    return word.Step == OpenDevice || (word.Step == OwnNamespace && noRight) ||
           (word.Step == PrivateMounts && noRight) ||
           (word.Step == Mount && (noRight || word.Value == ENODEV));
}

}  // namespace

TDeadMount::TDeadMount()
{
    available = SetUp();
}

bool TDeadMount::SetUp()
{
    // The mount point is a folder named dev, where device nodes are kept:
    // the look at the other processes asks the mount for what it holds in
    // memory about the held file, never more.
    const std::string dir = (folder.Path() / "dev").string();
    std::filesystem::create_directory(dir);
    const std::string options = "fd=" + std::to_string(FuseFd) +
                                ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                                ",group_id=" + std::to_string(getgid());
    auto fail = [&](const std::string& why) {
        whyNot = why;
        ADD_FAILURE() << why;
        return false;
    };

    const char* dirName = dir.c_str();
    const char* optionList = options.c_str();
    if (!StartChild(server, [=] { Serve(dirName, optionList); }))
        return fail("cannot start the file system's server");
    TWord word{};
    if (!Hear(server, word))
        return fail("the file system's server did not say whether it mounted");
    if (word.Step != Mounted) {
        whyNot = std::string("the file system's server could not ") + StepName(word.Step) + ": " +
                 std::strerror(word.Value);
        if (!Refused(word))
            ADD_FAILURE() << whyNot;
        return false;
    }

    // The holder's way to the file enters the server's mount namespace.
    const std::string file = "/proc/" + std::to_string(server.Pid) + "/root" + dir + "/" + HeldName;
    const char* fileName = file.c_str();
    if (!StartChild(holder, [=] { Hold(fileName); }))
        return fail("cannot start the holder of " + file);
    if (!Hear(holder, word))
        return fail("the holder did not say whether it opened " + file);
    if (word.Step != Held)
        return fail("the holder could not open " + file + ": " + std::strerror(word.Value));
    heldFd = word.Value;

    if (write(server.Control, "s", 1) != 1 || !Hear(server, word) || word.Step != Stopped)
        return fail("the file system's server did not stop");
    return true;
}

TDeadMount::~TDeadMount()
{
    // The holder's close waits for the server's answer while the server
    // lives: the server goes first.
    End();
    EndChild(holder);
}

std::string TDeadMount::HeldPath() const
{
    return "/proc/" + std::to_string(holder.Pid) + "/fd/" + std::to_string(heldFd);
}

void TDeadMount::End()
{
    EndChild(server);
}

}  // namespace testsupport
