// Threads and the lock of the layer.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

// One thread running one function. When the function returns, Finished()
// becomes true and NotifyHandOverWaiters() (platform/window.h) is called, so
// a GUI thread in WaitDeliveringHandOvers() sees the end.
class TThread {
public:
    TThread() = default;
    ~TThread();  // joins a thread still held
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread; false (and nothing runs) when it cannot be made.
    // `name` (at most 15 characters) is the thread's name in /proc.
    bool Start(std::function<void()> body, const char* name = nullptr);
    bool Finished() const { return finished.load(std::memory_order_acquire); }
    void Join();

private:
    std::thread thread;
    std::atomic<bool> finished{false};
};

// The cores this process may run on (its CPU affinity), as nproc counts
// them; at least one.
size_t UsableCores();

// Test seam: called on every new TThread, on that thread, before its
// function runs (with its name, or "" without one). Empty: none.
void SetThreadStartObserver(std::function<void(const char* name)> observer);

// Test seam: while set, TThread::Start asks it about every thread (by its
// name, or "") and refuses one it answers true for, as when the system can
// make no thread. Empty: none refused.
void SetThreadRefusal(std::function<bool(const char* name)> refuse);

// The critical section.
class TLock {
public:
    void Enter() { mutex.lock(); }
    void Leave() { mutex.unlock(); }

private:
    std::mutex mutex;
};

// Holds a TLock for its scope.
class TLockGuard {
public:
    explicit TLockGuard(TLock& lock) : lock(lock) { lock.Enter(); }
    ~TLockGuard() { lock.Leave(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TLock& lock;
};

}  // namespace plat
