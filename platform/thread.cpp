/*
 * Runs TThread bodies on std::thread and holds the two test hooks, both guarded by one mutex.
 * Start asks the refusal hook before it makes the thread. The new thread names itself, copies the
 * start observer under the lock, runs the body, then marks itself finished and wakes hand-over
 * waiters.
 */
#include "platform/thread.h"

#include "platform/window.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace plat {

namespace {

std::mutex ObserverMutex;  // guards both hooks
std::function<void(const char*)> StartObserver;
std::function<bool(const char*)> Refusal;

// The hook is called with ObserverMutex held, so it must not set either hook itself or it would
// deadlock.
bool Refused(const std::string& name)
{
    std::lock_guard lock(ObserverMutex);
    return Refusal && Refusal(name.c_str());
}

}  // namespace

size_t UsableCores()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return size_t(std::max(1, CPU_COUNT(&cpus)));
    // hardware_concurrency may return 0, hence the floor of one.
    return std::max(1u, std::thread::hardware_concurrency());
}

void SetThreadStartObserver(std::function<void(const char* name)> observer)
{
    std::lock_guard lock(ObserverMutex);
    StartObserver = std::move(observer);
}

void SetThreadRefusal(std::function<bool(const char* name)> refuse)
{
    std::lock_guard lock(ObserverMutex);
    Refusal = std::move(refuse);
}

TThread::~TThread()
{
    Join();
}

bool TThread::Start(std::function<void()> body, const char* name)
{
    if (thread.joinable())
        return false;
    // Reset before the refusal check, so even a refused start reads as not finished.
    finished.store(false, std::memory_order_relaxed);
    std::string threadName = name ? name : "";
    if (Refused(threadName))
        return false;
    try {
        thread = std::thread([this, body = std::move(body), threadName] {
            if (!threadName.empty())
                pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
            std::function<void(const char*)> observer;
            {
                std::lock_guard lock(ObserverMutex);
                // Copied so the observer runs without the lock held.
                observer = StartObserver;
            }
            if (observer)
                observer(threadName.c_str());
            body();
            // Release pairs with the acquire in Finished(), so whatever the body wrote is visible
            // to a thread that reads true.
            finished.store(true, std::memory_order_release);
            NotifyHandOverWaiters();
        });
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be made; nothing runs then.
        return false;
    }
    return true;
}

void TThread::Join()
{
    if (thread.joinable())
        thread.join();
}

}  // namespace plat
