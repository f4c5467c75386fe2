// Looking at the threads of the process from a test.
#pragma once
#include <condition_variable>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Live threads of this process with this name (/proc/self/task/*/comm).
// A thread that has just been joined may still be listed for a moment.
int CountThreadsNamed(const std::string& name);

// Records the CPU-time clock of every plat::TThread named `name` started
// while it lives (through the layer's thread-start observer).
class TThreadClocks {
public:
    explicit TThreadClocks(std::string name);
    ~TThreadClocks();
    TThreadClocks(const TThreadClocks&) = delete;
    TThreadClocks& operator=(const TThreadClocks&) = delete;

    // Waits until `count` such threads have started; false on time-out.
    bool WaitStarted(size_t count, std::chrono::milliseconds timeout);
    // The clock of the latest one (valid while that thread lives).
    clockid_t Latest();
    // CPU time used so far on `clock`.
    static std::chrono::nanoseconds CpuTime(clockid_t clock);

private:
    std::string name;
    std::mutex mutex;
    std::condition_variable started;
    std::vector<clockid_t> clocks;
};

}  // namespace testsupport
