#include "tests/support/ThreadProbe.h"

#include "platform/thread.h"

#include <filesystem>
#include <fstream>
#include <pthread.h>

namespace testsupport {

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
    });
}

TThreadClocks::~TThreadClocks()
{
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
    return clocks.back();
}

std::chrono::nanoseconds TThreadClocks::CpuTime(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace testsupport
