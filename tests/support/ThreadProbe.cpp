/*
 * Lets tests delay the start of reader threads and watch threads by name. StartDelay is read once
 * from the environment and shared. While it is above zero, the plat thread-start observer sleeps
 * in each starting thread named ReaderThreadName. For its lifetime, TThreadClocks replaces that
 * observer with one that records each matching thread's CPU-time clock, wakes the waiters, and
 * still applies the delay. Its destructor puts the delay observer back, or clears the observer
 * when there is no delay.
 */
#include "tests/support/ThreadProbe.h"

#include "platform/thread.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <thread>

namespace testsupport {

namespace {

std::chrono::milliseconds StartDelay{0};

// What every thread start goes through while no test watches the starts.
void DelayIfReader(const char* name)
{
    if (StartDelay.count() > 0 && std::string(name) == ReaderThreadName)
        std::this_thread::sleep_for(StartDelay);
}

}  // namespace

void DelayReaderStartsAsAsked()
{
    const char* value = std::getenv("QUINTARELM_TEST_READER_START_DELAY_MS");
    if (!value || !*value)
        return;
    // strtol gives 0 for text that is not a number, so such a value leaves the observer unset,
    // just as zero or a negative value does.
    StartDelay = std::chrono::milliseconds(std::strtol(value, nullptr, 10));
    if (StartDelay.count() > 0)
        plat::SetThreadStartObserver(DelayIfReader);
}

std::chrono::milliseconds ReaderStartDelay()
{
    return StartDelay;
}

int CountThreadsNamed(const std::string& name)
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

TThreadClocks::TThreadClocks(std::string name) : name(std::move(name))
{
    // The observer runs inside the starting thread itself, so pthread_self yields that thread's
    // own CPU-time clock.
    plat::SetThreadStartObserver([this](const char* threadName) {
        if (this->name != threadName)
            return;
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
            return;
        {
            std::lock_guard lock(mutex);
            clocks.push_back(clock);
        }
        started.notify_all();
        DelayIfReader(threadName);
    });
}

TThreadClocks::~TThreadClocks()
{
    if (StartDelay.count() > 0)
        plat::SetThreadStartObserver(DelayIfReader);
    else
        plat::SetThreadStartObserver({});
}

bool TThreadClocks::WaitStarted(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    return started.wait_for(lock, timeout, [&] { return clocks.size() >= count; });
}

clockid_t TThreadClocks::Latest()
{
    std::lock_guard lock(mutex);
    // Needs at least one recorded clock, as there is after WaitStarted has returned true.
    return clocks.back();
}

std::chrono::nanoseconds TThreadClocks::CpuTime(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace testsupport
