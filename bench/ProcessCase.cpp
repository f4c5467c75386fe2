// The port-list refresh with two ports present while many other processes
// run: a probe that looks through the processes for a port's holders pays
// for each of them, so the row shows the refresh with and without them.
#include "app/Main.h"
#include "bench/Bench.h"
#include "bench/Measure.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bench {

namespace {

namespace fs = std::filesystem;

constexpr double RefreshTargetMs = 50;

// The highest descriptor this process has open now.
int HighestFd()
{
    int highest = 2;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error))
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    return highest;
}

// The processes this process can see in /proc.
int ProcessCount()
{
    int count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        count += std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return count;
}

// Idle child processes, each blocked reading a pipe whose writing end only
// this process holds: they end with it, whatever becomes of it. A child
// closes every descriptor it inherited but that pipe's, so none holds a
// port's device open: they stand for other programs, not for holders. The
// constructor returns once every child has let go of them.
class TIdleProcesses {
public:
    explicit TIdleProcesses(int count)
    {
        int ready[2];
        if (pipe2(wake, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
            trouble = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        const int highest = HighestFd();
        const int keep = wake[0], say = ready[1];
        pids.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // This process has threads: only async-signal-safe calls here.
                for (int fd = 0; fd <= highest; ++fd)
                    if (fd != keep && fd != say)
                        close(fd);
                const bool said = write(say, "r", 1) == 1;
                close(say);
                char byte;
                while (said && read(keep, &byte, 1) < 0 && errno == EINTR) {}
                _exit(0);
            }
            if (pid < 0) {
                trouble = std::string("fork: ") + std::strerror(errno);
                break;
            }
            pids.push_back(pid);
        }
        close(wake[0]);
        wake[0] = -1;
        close(ready[1]);
        // One byte from each child; the pipe ends early only when one died.
        size_t heard = 0;
        char bytes[256];
        for (ssize_t n; heard < pids.size() && (n = read(ready[0], bytes, sizeof bytes)) != 0;)
            if (n > 0)
                heard += size_t(n);
            else if (errno != EINTR)
                break;
        close(ready[0]);
        if (heard < pids.size() && trouble.empty())
            trouble = std::to_string(pids.size() - heard) + " processes ended at their start";
    }

    // Kills and reaps every child.
    ~TIdleProcesses()
    {
        if (wake[0] >= 0)
            close(wake[0]);
        if (wake[1] >= 0)
            close(wake[1]);
        KillAndReap(pids);
    }

    TIdleProcesses(const TIdleProcesses&) = delete;
    TIdleProcesses& operator=(const TIdleProcesses&) = delete;

    int Count() const { return int(pids.size()); }
    std::string trouble;  // why fewer than asked for started

private:
    std::vector<pid_t> pids;
    int wake[2] = {-1, -1};
};

void RefreshAmongProcesses(TBench& bench)
{
    const int count = bench.BySize(1000, 1000, 5);
    const int runs = bench.BySize(100, 20, 3);
    TRow row;
    row.name = "RefreshPortList, 2 ports, " + std::to_string(count) + " processes";
    row.target = "<=50 ms";
    const std::vector<String> expected{"COM3", "COM5"};
    std::vector<String> listedAlone, listedAmong;
    std::vector<double> alone, among;
    int before = 0, during = 0;
    std::string trouble;
    {
        testsupport::TPtyPort com5(bench.devices, 5);
        DeliverNotices();  // the refresh its arrival asks for, now
        before = ProcessCount();
        alone = TimeRefreshes(runs);
        listedAlone = Form1->ComboBox1->Items();
        TIdleProcesses idle(count);
        during = ProcessCount();
        if (idle.Count() == count && idle.trouble.empty()) {
            among = TimeRefreshes(runs);
            listedAmong = Form1->ComboBox1->Items();
        } else {
            trouble = std::to_string(idle.Count()) + " of " + std::to_string(count) +
                      " processes started (" + idle.trouble + ")";
        }
    }  // the processes killed and reaped, then COM5 gone
    ListPortsAfresh();

    if (trouble.empty() && listedAlone != expected)
        trouble = "listed " + JoinedNames(listedAlone) + ", not COM3 COM5";
    if (trouble.empty() && listedAmong != expected)
        trouble = "listed " + JoinedNames(listedAmong) + " among the processes, not COM3 COM5";
    if (!trouble.empty()) {
        bench.AddFailed(row, trouble);
        return;
    }
    const double median = Median(among);
    char figure[64], note[256];
    std::snprintf(figure, sizeof figure, "%.3f ms median", median);
    std::snprintf(note, sizeof note,
                  "%d refreshes each listing COM3 COM5: median %.3f ms (slowest %.3f ms) with %d "
                  "processes in /proc, %.3f ms with %d before the %d were started",
                  runs, median, *std::max_element(among.begin(), among.end()), during,
                  Median(alone), before, count);
    row.figure = figure;
    row.note = note;
    row.met = median <= RefreshTargetMs;
    bench.rows.push_back(row);
}

}  // namespace

void RunProcessCases(TBench& bench)
{
    std::fprintf(stderr, "port list among many processes...\n");
    RefreshAmongProcesses(bench);
    std::fprintf(stderr, "port list among many descriptors, beside fuser...\n");
    RefreshAmongDescriptors(bench);
}

}  // namespace bench
