// The port-list refresh with two ports present while other processes hold
// many descriptors: the probe looks at every descriptor of every other
// process for a port's holders, as `fuser` does, so the row times both side
// by side on the same machine and the same descriptors.
#include "app/Main.h"
#include "bench/Bench.h"
#include "bench/Measure.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

extern char** environ;

namespace bench {

namespace {

namespace fs = std::filesystem;

// A run of fuser or a holder's word that takes longer hangs.
constexpr std::chrono::seconds HangLimit{120};
constexpr int MostEach = 5000;       // descriptors a holder opens, when its limit allows
constexpr int MostProcesses = 1000;  // holders, when the limit allows fewer a holder

// What a holder tells the benchmark once it has opened its descriptors.
struct THeldReport {
    int held = 0;
    int error = 0;  // errno of the open that failed, 0 when it made all it was asked for
};

// The body of a holder, forked from a process with threads: only
// async-signal-safe calls (close_range, getrlimit, setrlimit and eventfd
// are not on POSIX's list, but in glibc each is one system call that takes
// no lock). It keeps the two ends of its pipes and closes
// every other descriptor it inherited (among them the pseudo-terminal slaves
// the benchmark holds: a holder that kept them would hold the ports), raises
// its soft limit of descriptors to the hard one, opens `want` of them (half
// of them regular files, a quarter sockets, a quarter pipes, and an eventfd;
// no device), says how many it holds and waits until the benchmark is gone.
[[noreturn]] void HoldDescriptors(int wake, int report, int want, const char* const* files,
                                  int fileCount)
{
    const unsigned low = unsigned(std::min(wake, report));
    const unsigned high = unsigned(std::max(wake, report));
    if (low > 0)
        close_range(0, low - 1, 0);
    if (high > low + 1)
        close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0U, 0);

    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    THeldReport held;
    if (want > 0 && eventfd(0, 0) >= 0)
        ++held.held;
    for (int i = 0; held.held < want && held.error == 0; ++i) {
        int pair[2];
        const bool two = want - held.held >= 2;
        int made = 0;
        if (i % 6 == 4 && two)
            made = socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0 ? 2 : 0;
        else if (i % 6 == 5 && two)
            made = pipe(pair) == 0 ? 2 : 0;
        else
            made = open(files[i % fileCount], O_RDONLY) >= 0 ? 1 : 0;
        if (made == 0)
            held.error = errno;
        held.held += made;
    }
    while (write(report, &held, sizeof held) < 0 && errno == EINTR) {}
    close(report);
    char byte;
    while (read(wake, &byte, 1) < 0 && errno == EINTR) {}
    _exit(0);
}

// Child processes holding `total` descriptors among them, as the programs
// of a desktop do, none of them a device. Each blocks reading a pipe whose
// writing end only this process holds: they end with it, whatever becomes
// of it.
class TDescriptorHolders {
public:
    TDescriptorHolders(int total, int most, const std::vector<std::string>& files)
    {
        if (pipe2(wake, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
            trouble = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        // Two descriptors of each holder are its pipes, and a few spare.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t room = limit.rlim_max > 8 ? limit.rlim_max - 8 : 0;
        const int each = int(std::min<rlim_t>(rlim_t(most), room));
        const int processes = each > 0 ? (total + each - 1) / each : 0;
        if (each <= 0 || processes > MostProcesses) {
            trouble = "a hard limit of " + std::to_string(limit.rlim_max) +
                      " descriptors a process leaves too few for " + std::to_string(total) +
                      " in at most " + std::to_string(MostProcesses) + " processes";
            return;
        }
        std::vector<const char*> names;
        for (const std::string& file : files)
            names.push_back(file.c_str());
        for (int left = total; left > 0; left -= each) {
            const int want = std::min(left, each);
            const pid_t pid = fork();
            if (pid == 0)
                HoldDescriptors(wake[0], report[1], want, names.data(), int(names.size()));
            if (pid < 0) {
                trouble = std::string("fork: ") + std::strerror(errno);
                break;
            }
            pids.push_back(pid);
        }
        close(wake[0]);
        wake[0] = -1;
        close(report[1]);
        report[1] = -1;
        if (trouble.empty())
            ReadReports(total);
    }

    // Kills and reaps every holder.
    ~TDescriptorHolders()
    {
        for (const int fd : {wake[0], wake[1], report[0], report[1]})
            if (fd >= 0)
                close(fd);
        KillAndReap(pids);
    }

    TDescriptorHolders(const TDescriptorHolders&) = delete;
    TDescriptorHolders& operator=(const TDescriptorHolders&) = delete;

    int Processes() const { return int(pids.size()); }
    int Held() const { return held; }
    std::string trouble;  // why they hold fewer than asked for

private:
    // Waits for every holder's word; `held` is what they hold in all.
    void ReadReports(int total)
    {
        int reports = 0;
        int error = 0;
        const auto t0 = Clock::now();
        while (reports < Processes()) {
            pollfd p{report[0], POLLIN, 0};
            if (poll(&p, 1, 100) < 0 && errno != EINTR)
                break;
            THeldReport one;
            const ssize_t n = p.revents ? read(report[0], &one, sizeof one) : -1;
            if (n == 0)
                break;  // every holder closed its end: some ended without a word
            if (n == sizeof one) {
                ++reports;
                held += one.held;
                error = one.error ? one.error : error;
            }
            if (Clock::now() - t0 > HangLimit)
                break;
        }
        if (reports < Processes())
            trouble = std::to_string(reports) + " of " + std::to_string(Processes()) +
                      " holders said how many descriptors they hold";
        else if (held < total)
            trouble = "the holders opened " + std::to_string(held) + " of " +
                      std::to_string(total) + " descriptors (" + std::strerror(error) + ")";
    }

    std::vector<pid_t> pids;
    int held = 0;
    int wake[2] = {-1, -1};
    int report[2] = {-1, -1};
};

// The descriptors that other processes hold, and those processes, as the
// probe sees them in /proc.
struct TProcCount {
    int processes = 0;
    long descriptors = 0;
};

TProcCount CountElsewhere()
{
    TProcCount count;
    const std::string self = std::to_string(getpid());
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        const bool number =
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!number || name == self)
            continue;
        ++count.processes;
        std::error_code gone;
        for (fs::directory_iterator fd(entry.path() / "fd", gone), end; !gone && fd != end;
             fd.increment(gone))
            ++count.descriptors;
    }
    return count;
}

// 50000 as "50,000".
std::string WithCommas(int n)
{
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i)
        text += (i > 0 && (digits.size() - i) % 3 == 0 ? "," : "") + digits.substr(i, 1);
    return text;
}

// A descriptor closed when it goes.
struct TFd {
    explicit TFd(int fd) : fd(fd) {}
    ~TFd() { close(fd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    const int fd;
};

std::string FuserPath()
{
    for (const char* path : {"/usr/bin/fuser", "/bin/fuser"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

// Runs `fuser -s` on the paths, without a shell; milliseconds from the spawn
// to its end, or nothing when it could not run (`why` says why). It finds
// this process, which holds the slaves, and exits with 0; 1 would do too.
std::optional<double> TimeFuser(const std::string& fuser, const std::vector<std::string>& paths,
                                std::string& why)
{
    std::vector<std::string> args{"fuser", "-s"};
    args.insert(args.end(), paths.begin(), paths.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Its complaints (entries of /proc it may not look at) into a pipe of
    // ours, drained while it runs, not onto the benchmark's output.
    int complaints[2];
    if (pipe2(complaints, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    fcntl(complaints[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, complaints[1], 2);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, fuser.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(complaints[1]);
    const TFd drained(complaints[0]);
    if (spawned != 0) {
        why = fuser + " cannot be started: " + std::strerror(spawned);
        return std::nullopt;
    }
    for (;;) {
        char dropped[4096];
        while (read(drained.fd, dropped, sizeof dropped) > 0) {}
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) <= 1)
                return 1000 * Seconds(Clock::now() - t0);
            why = fuser + (WIFEXITED(status)
                               ? " exited with " + std::to_string(WEXITSTATUS(status))
                               : " ended by signal " + std::to_string(WTERMSIG(status)));
            return std::nullopt;
        }
        if (Clock::now() - t0 > HangLimit) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            why = fuser + " did not end within " + std::to_string(HangLimit.count()) + " s";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

void RefreshAmongDescriptors(TBench& bench)
{
    const int total = bench.BySize(50000, 50000, 300);
    const int runs = bench.BySize(21, 7, 1);
    const int cores = int(plat::UsableCores());
    const double limit = cores >= 8 ? 0.25 : 1;
    TRow row;
    row.name = "RefreshPortList, 2 ports, " + WithCommas(total) + " descriptors elsewhere";
    row.target = cores >= 8 ? "<=0.25 x fuser" : "<=1 x fuser";
    const std::string fuser = FuserPath();
    if (fuser.empty()) {
        bench.AddFailed(row, "no fuser in /usr/bin or /bin (psmisc)");
        return;
    }
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(
            WriteFile(bench, "held-" + std::to_string(i) + ".txt", Pattern(4096, uint32_t(i))));

    std::vector<double> refreshes, fusers;
    int processes = 0, held = 0;
    TProcCount elsewhere;
    std::string trouble;
    {
        testsupport::TPtyPort com5(bench.devices, 5);
        DeliverNotices();  // the refresh its arrival asks for, now
        TDescriptorHolders holders(total, bench.BySize(MostEach, MostEach, 150), files);
        processes = holders.Processes();
        held = holders.Held();
        trouble = holders.trouble;
        if (trouble.empty())
            elsewhere = CountElsewhere();
        const std::vector<std::string> slaves{bench.com3.SlavePath(), com5.SlavePath()};
        // Turn about, so that both see the machine in the same state.
        for (int i = 0; i < runs && trouble.empty(); ++i) {
            refreshes.push_back(TimeRefreshes(1).front());
            const std::vector<String> listed = Form1->ComboBox1->Items();
            if (listed != std::vector<String>{"COM3", "COM5"})
                trouble = "listed " + JoinedNames(listed) + ", not COM3 COM5";
            else if (const std::optional<double> ms = TimeFuser(fuser, slaves, trouble))
                fusers.push_back(*ms);
        }
    }  // the holders killed and reaped, then COM5 gone
    ListPortsAfresh();

    if (!trouble.empty()) {
        bench.AddFailed(row, trouble);
        return;
    }
    const double refresh = Median(refreshes);
    const double other = Median(fusers);
    const double ratio = refresh / other;
    char figure[64], note[512];
    std::snprintf(figure, sizeof figure, "%.1f/%.1f ms = %.3f", refresh, other, ratio);
    std::snprintf(note, sizeof note,
                  "%d refreshes each listing COM3 COM5, median %.3f ms (slowest %.3f ms); "
                  "fuser -s on the two slaves in turn with them, median %.3f ms (slowest %.3f "
                  "ms); ratio %.3f on %d cores; %d descriptors held by %d processes (%ld in "
                  "the %d other processes in /proc)",
                  runs, refresh, *std::max_element(refreshes.begin(), refreshes.end()), other,
                  *std::max_element(fusers.begin(), fusers.end()), ratio, cores, held, processes,
                  elsewhere.descriptors, elsewhere.processes);
    row.figure = figure;
    row.note = note;
    row.met = ratio <= limit;
    bench.rows.push_back(row);
}

}  // namespace bench
