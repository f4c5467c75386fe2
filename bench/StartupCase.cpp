// Start-up: the real executable from process start to its window shown, and
// one refresh of the port list over the 63 numbers.
#include "app/Main.h"
#include "bench/Bench.h"
#include "bench/Measure.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

extern char** environ;

namespace bench {

namespace {

constexpr double StartupTargetMs = 300;
constexpr double RefreshTargetMs = 20;
// A start that takes longer hangs: the suite runs the smoke on a busy machine,
// under the sanitizers too, where a start takes seconds.
constexpr std::chrono::seconds StartLimit{120};

// The tool next to the benchmark's folder in the build tree.
std::string ToolPath()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path().parent_path() / "quintarelm-upgrade").string();
}

// The benchmark's environment for the tool, with these variables set anew.
std::vector<std::string> ToolEnvironment(const std::vector<std::string>& set)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& s) {
            return entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
        });
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

// Starts the tool offscreen with QUINTARELM_EXIT_WHEN_SHOWN, so that it ends
// its loop once the window is shown, and with the benchmark's device folder,
// so that it probes no device of the machine; milliseconds until it has
// exited, or nothing when it did not start, did not end within the limit
// (a hang, not a figure) or did not exit with 0: then `why` says which.
std::optional<double> TimeOneStart(const std::string& tool, const std::string& deviceDir,
                                   std::string& why)
{
    std::vector<std::string> env =
        ToolEnvironment({"QUINTARELM_EXIT_WHEN_SHOWN=1", "QT_QPA_PLATFORM=offscreen",
                         "QUINTARELM_DEVICE_DIR=" + deviceDir});
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = tool;
    char* argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        why = "cannot be started: " + std::string(std::strerror(spawned));
        return std::nullopt;
    }
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return 1000 * Seconds(Clock::now() - t0);
            why = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                    : "ended by signal " + std::to_string(WTERMSIG(status));
            return std::nullopt;
        }
        if (Clock::now() - t0 > StartLimit) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            why = "did not end by itself within " + std::to_string(StartLimit.count()) + " s";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void StartUp(TBench& bench)
{
    TRow row;
    row.name = "start-up to window shown";
    row.target = "median<=300 ms";
    const std::string tool = ToolPath();
    const int runs = bench.BySize(15, 5, 1);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        std::string why;
        const std::optional<double> ms = TimeOneStart(tool, bench.devices.Path(), why);
        if (!ms) {
            bench.AddFailed(row, tool + " " + why);
            return;
        }
        times.push_back(*ms);
    }
    const double median = Median(times);
    char figure[64], note[128];
    std::snprintf(figure, sizeof figure, "%.1f ms median", median);
    std::snprintf(note, sizeof note,
                  "%d starts, fastest %.1f ms, slowest %.1f ms (process start to exit after the "
                  "first showing)",
                  runs, *std::min_element(times.begin(), times.end()),
                  *std::max_element(times.begin(), times.end()));
    row.figure = figure;
    row.note = note;
    row.met = median <= StartupTargetMs;
    bench.rows.push_back(row);
}

void PortList(TBench& bench)
{
    TRow row;
    row.name = "RefreshPortList, 63 numbers";
    row.target = "<=20 ms";
    // COM3 and three more, one of each name family of the table.
    std::vector<std::unique_ptr<testsupport::TPtyPort>> more;
    for (int n : {5, 20, 45})
        more.push_back(std::make_unique<testsupport::TPtyPort>(bench.devices, n));
    DeliverNotices();  // the refresh their arrival asks for, now

    const int runs = bench.BySize(100, 20, 3);
    const std::vector<double> times = TimeRefreshes(runs);
    const size_t listed = Form1->ComboBox1->Items().size();
    more.clear();
    ListPortsAfresh();  // COM3 alone again, and no notice left for a later case

    const double slowest = *std::max_element(times.begin(), times.end());
    char figure[64], note[128];
    std::snprintf(figure, sizeof figure, "%.3f ms median", Median(times));
    std::snprintf(note, sizeof note, "%d refreshes listing %zu ports, slowest %.3f ms", runs,
                  listed, slowest);
    row.figure = figure;
    row.note = listed == 4
                   ? note
                   : std::string("FAILED: listed ") + std::to_string(listed) + " ports, not 4";
    row.met = listed == 4 && slowest <= RefreshTargetMs;
    bench.failed |= listed != 4;
    bench.rows.push_back(row);
}

}  // namespace

void RunStartupCases(TBench& bench)
{
    std::fprintf(stderr, "start-up and port list...\n");
    StartUp(bench);
    PortList(bench);
}

}  // namespace bench
