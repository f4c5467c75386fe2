// Looking at the threads of the process from a test.
#pragma once
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// The name of the channel's reader threads.
inline constexpr const char* ReaderThreadName = "serial reader";

// A test run can start every reader thread late, to show that no test
// depends on which thread runs first: QUINTARELM_TEST_READER_START_DELAY_MS
// holds the delay in milliseconds. The test programs' main calls this once;
// without the variable it does nothing.
void DelayReaderStartsAsAsked();
std::chrono::milliseconds ReaderStartDelay();

// Live threads of this process with this name (/proc/self/task/*/comm).
// A thread that has just been joined may still be listed for a moment.
int CountThreadsNamed(const std::string& name);

// Records the CPU-time clock of every plat::TThread named `name` started
// while it lives (through the layer's thread-start observer, which keeps the
// reader start delay meanwhile).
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
