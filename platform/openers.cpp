#include "platform/openers.h"

#include "platform/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

namespace {

// Threads of one look at most: the lookups of /proc entries spread well
// over cores, but beyond this the kernel's own locks take the gain.
constexpr size_t MaxThreads = 8;
// The work worth a thread of its own: a few milliseconds of lookups. Less
// is done on fewer threads, on a quiet machine's few thousand descriptors
// on the calling thread alone, where more threads would gain little and
// take cores from everything else running.
constexpr size_t DescriptorsPerThread = 2048;
// What a process costs the look besides its descriptors (opening its fd
// folder), in descriptors' worth; and the descriptors it is taken to hold
// when the system does not say.
constexpr size_t ProcessCost = 8;
constexpr size_t DescriptorsGuessed = 16;
// Descriptors one thread takes at a time, so that one process with many
// of them (a browser, an editor) is shared out too.
constexpr size_t SliceSize = 256;

// A descriptor, closed when it goes.
class TFd {
public:
    explicit TFd(int fd) : fd(fd) {}
    ~TFd()
    {
        if (fd >= 0)
            close(fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

// A folder of /proc opened for reading its entries; closed when it goes.
class TProcFolder {
public:
    TProcFolder(int at, const char* path)
    {
        const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !(dir_ = fdopendir(fd)))
            close(fd);
    }
    ~TProcFolder()
    {
        if (dir_)
            closedir(dir_);
    }
    TProcFolder(const TProcFolder&) = delete;
    TProcFolder& operator=(const TProcFolder&) = delete;

    bool IsOpen() const { return dir_ != nullptr; }
    int Fd() const { return dirfd(dir_); }
    // The next entry's name, or nullptr at the end.
    const char* Next()
    {
        const dirent* entry = readdir(dir_);
        return entry ? entry->d_name : nullptr;
    }

private:
    DIR* dir_ = nullptr;
};

bool IsNumber(const char* name)
{
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// This process's number as /proc shows it. In a PID namespace of its own (a
// container, unshare --pid) getpid() is not the number that a /proc of the
// parent namespace knows it by. "" when /proc does not show this process:
// then none of its descriptors is there either.
std::string OwnNumber(int proc)
{
    char number[32];
    const ssize_t n = readlinkat(proc, "self", number, sizeof number);
    return n > 0 && size_t(n) < sizeof number ? std::string(number, size_t(n)) : std::string();
}

// Whether a descriptor's target may be a device node: a path through a
// folder named dev, where device nodes are kept: /dev itself, or the dev
// folder of a chroot, schroot or build root (a holder chrooted into
// /srv/chroot/NAME, or one that bound /dev/pts into it, is seen from outside
// at /srv/chroot/NAME/dev/pts/3).
bool MayBeDevice(std::string_view target)
{
    return target.starts_with('/') && target.find("/dev/") != std::string_view::npos;
}

// The character device that descriptor `name` of an fd folder leads to,
// when it may be one (MayBeDevice); 0 otherwise. The readlink is answered
// from the kernel's memory; only a node in a dev folder is looked at (devtmpfs
// and devpts answer from memory too), and even then only what its file
// system already has in memory will do. Sockets, pipes and files elsewhere
// never reach a file system.
dev_t DeviceOf(int folder, const char* name)
{
    char target[PATH_MAX];  // the kernel gives at most PATH_MAX - 1 bytes
    const ssize_t length = readlinkat(folder, name, target, sizeof target);
    if (length <= 0 || !MayBeDevice({target, size_t(length)}))
        return 0;
    struct statx st;
    if (statx(folder, name, AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0 || !S_ISCHR(st.stx_mode))
        return 0;
    return makedev(st.stx_rdev_major, st.stx_rdev_minor);
}

// One process's open descriptors, by number.
struct TProcess {
    std::string Pid;
    std::vector<int> Fds;
};

// Some of one process's descriptors: Fds[First, End).
struct TSlice {
    const TProcess* Process;
    size_t First, End;
};

// What the threads of one look share: the devices asked for and found.
class TLook {
public:
    explicit TLook(const std::set<dev_t>& wanted) : wanted(wanted) {}

    bool Done() const { return done.load(std::memory_order_relaxed); }
    void Saw(dev_t device)
    {
        if (!wanted.count(device))
            return;
        std::lock_guard lock(mutex);
        found.insert(device);
        if (found.size() == wanted.size())
            done.store(true, std::memory_order_relaxed);
    }
    std::set<dev_t> Found()
    {
        std::lock_guard lock(mutex);
        return found;
    }

private:
    const std::set<dev_t>& wanted;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::set<dev_t> found;
};

// The files open in the system, which the kernel counts as it goes: about
// the descriptors the look will go through (a file that several descriptors
// share counts once), known before it starts. 0 when unknown.
size_t OpenFiles(int proc)
{
    const TFd counts(openat(proc, "sys/fs/file-nr", O_RDONLY | O_CLOEXEC));
    char text[64] = {};
    if (counts.Get() < 0 || read(counts.Get(), text, sizeof text - 1) <= 0)
        return 0;
    return size_t(std::strtoull(text, nullptr, 10));
}

// The threads of a look of `work` descriptors' worth: at least one, at
// most one a core and MaxThreads.
size_t ThreadsFor(size_t work)
{
    return std::clamp<size_t>(work / DescriptorsPerThread, 1, std::min(UsableCores(), MaxThreads));
}

// Runs work(i) for each i below `count` on `threads` threads (the calling
// thread among them), until all are done or the look is. Returns once
// every thread has ended. A thread that cannot be made leaves its share to
// the others.
template <class Work>
void Spread(size_t count, size_t threads, const TLook& look, const Work& work)
{
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (size_t i; !look.Done() && (i = next.fetch_add(1)) < count;)
            work(i);
    };
    std::vector<TThread> helpers(std::max<size_t>(std::min(threads, count), 1) - 1);
    for (TThread& helper : helpers)
        if (!helper.Start(worker, "port look"))
            break;
    worker();
    for (TThread& helper : helpers)
        helper.Join();
}

// Where descriptors [first, end) of the fd folder lead.
void LookAt(int folder, const int* first, const int* end, TLook& look)
{
    for (const int* fd = first; fd < end && !look.Done(); ++fd) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", *fd);
        if (const dev_t device = DeviceOf(folder, name))
            look.Saw(device);
    }
}

// Lists the process's descriptors and, when they are no more than a slice,
// looks where they lead at once; more are left in Fds, to be shared out.
void ListAndLook(int proc, TProcess& process, TLook& look)
{
    TProcFolder folder(proc, (process.Pid + "/fd").c_str());
    if (!folder.IsOpen())
        return;  // gone meanwhile, or another user's
    while (const char* name = folder.Next())
        if (IsNumber(name))
            process.Fds.push_back(std::atoi(name));
    if (process.Fds.size() > SliceSize)
        return;
    LookAt(folder.Fd(), process.Fds.data(), process.Fds.data() + process.Fds.size(), look);
    process.Fds.clear();
}

void LookAtSlice(int proc, const TSlice& slice, TLook& look)
{
    const TFd folder(
        openat(proc, (slice.Process->Pid + "/fd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return;  // gone meanwhile
    const int* fds = slice.Process->Fds.data();
    LookAt(folder.Get(), fds + slice.First, fds + slice.End, look);
}

}  // namespace

std::set<dev_t> DevicesOpenElsewhere(const std::set<dev_t>& wanted)
{
    if (wanted.empty())
        return {};
    const TFd proc(open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (proc.Get() < 0)
        return {};
    std::vector<TProcess> processes;
    {
        const std::string self = OwnNumber(proc.Get());
        TProcFolder folder(proc.Get(), ".");
        while (const char* pid = folder.Next())
            if (IsNumber(pid) && self != pid)
                processes.push_back({pid, {}});
    }
    size_t files = OpenFiles(proc.Get());
    if (files == 0)
        files = processes.size() * DescriptorsGuessed;
    const size_t threads = ThreadsFor(files + processes.size() * ProcessCost);
    TLook look(wanted);
    // Each process's descriptors, and where they lead when they are few:
    // both are the kernel's lookups of /proc entries.
    Spread(processes.size(), threads, look,
           [&](size_t i) { ListAndLook(proc.Get(), processes[i], look); });
    // The processes with many descriptors, in slices taken in rounds, one
    // of each process a round, so that the threads work on different
    // processes at once: on one process they would queue for its locks in
    // the kernel.
    size_t most = 0;
    for (const TProcess& process : processes)
        most = std::max(most, process.Fds.size());
    std::vector<TSlice> slices;
    for (size_t first = 0; first < most; first += SliceSize)
        for (const TProcess& process : processes)
            if (first < process.Fds.size())
                slices.push_back(
                    {&process, first, std::min(process.Fds.size(), first + SliceSize)});
    Spread(slices.size(), threads, look,
           [&](size_t i) { LookAtSlice(proc.Get(), slices[i], look); });
    return look.Found();
}

}  // namespace plat
