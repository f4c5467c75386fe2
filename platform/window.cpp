// The hand-over of window messages from worker threads to the GUI thread.
//
// One queue for the process, guarded by one mutex. A sender queues its
// message and sleeps until the GUI thread has run the window's WndProc (or
// the window was destroyed first). The GUI thread takes the messages in
// order, runs WndProc without the mutex held, and wakes the sender. Both
// sides stay awake a few microseconds before they sleep (see SpinLimit).
#include "platform/window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace {

enum class TState { Queued, Handled, Failed };

struct THandOver {
    HWND Window;
    TMessage Message;
    // Written under the mutex; a spinning sender reads it without.
    std::atomic<TState> State{TState::Queued};
};

// How long either side waits awake for the other before it sleeps. A run of
// received bytes is handed over one by one; going to sleep and being woken
// again costs more than this on every byte, while an idle line costs the
// GUI thread at most one such wait after the last byte of a run.
constexpr auto SpinLimit = std::chrono::microseconds(20);

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until ready() or the limit; returns ready().
template <class F>
bool SpinFor(F ready)
{
    const auto end = std::chrono::steady_clock::now() + SpinLimit;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= end)
            return ready();
    }
}

struct THandOvers {
    std::mutex Mutex;
    std::condition_variable Arrived;  // GUI side: new hand-over or a notice
    std::condition_variable Done;     // senders: a hand-over was handled or failed
    std::deque<THandOver*> Queue;
    std::atomic<size_t> Queued{0};  // Queue.size(), for the GUI thread's spin
    bool GuiSpinning = false;  // the GUI thread is in DeliverHandOvers' wait: no wake-up needed
    std::unordered_set<HWND> Windows;
    unsigned long Notices = 0;  // counts NotifyHandOverWaiters() calls
    std::function<void()> Wakeup;
};

THandOvers& State()
{
    static THandOvers* state = new THandOvers;  // never destroyed: used until the last thread ends
    return *state;
}

// Takes the next hand-over, or nullptr. Mutex held by the caller.
THandOver* TakeNext(THandOvers& s)
{
    if (s.Queue.empty())
        return nullptr;
    THandOver* h = s.Queue.front();
    s.Queue.pop_front();
    s.Queued.store(s.Queue.size(), std::memory_order_relaxed);
    return h;
}

// Runs one hand-over; the lock is released around WndProc and taken again.
void Deliver(THandOvers& s, std::unique_lock<std::mutex>& lock, THandOver* h)
{
    lock.unlock();
    try {
        h->Window->WndProc(h->Message);
    } catch (...) {
        // The sender must not wait for ever on a message whose handler threw.
        lock.lock();
        h->State.store(TState::Handled, std::memory_order_release);
        s.Done.notify_all();
        throw;
    }
    lock.lock();
    h->State.store(TState::Handled, std::memory_order_release);  // h may be gone after this
    s.Done.notify_all();
}

}  // namespace

TWindow::TWindow()
{
    THandOvers& s = State();
    std::lock_guard lock(s.Mutex);
    s.Windows.insert(this);
}

TWindow::~TWindow()
{
    THandOvers& s = State();
    std::lock_guard lock(s.Mutex);
    s.Windows.erase(this);
    bool failed = false;
    for (auto it = s.Queue.begin(); it != s.Queue.end();) {
        if ((*it)->Window == this) {
            (*it)->State.store(TState::Failed, std::memory_order_release);
            it = s.Queue.erase(it);
            s.Queued.store(s.Queue.size(), std::memory_order_relaxed);
            failed = true;
        } else {
            ++it;
        }
    }
    if (failed)
        s.Done.notify_all();
}

bool SendMessageSync(HWND window, unsigned msg, uintptr_t wparam, intptr_t lparam)
{
    THandOvers& s = State();
    THandOver h{window, TMessage{msg, wparam, lparam, 0}};
    std::function<void()> wakeup;
    {
        std::lock_guard lock(s.Mutex);
        if (!window || !s.Windows.contains(window))
            return false;
        s.Queue.push_back(&h);
        s.Queued.store(s.Queue.size(), std::memory_order_relaxed);
        if (!s.GuiSpinning)
            wakeup = s.Wakeup;
    }
    s.Arrived.notify_all();
    if (wakeup)
        wakeup();
    const auto answered = [&h] {
        return h.State.load(std::memory_order_acquire) != TState::Queued;
    };
    if (!SpinFor(answered)) {
        std::unique_lock lock(s.Mutex);
        s.Done.wait(lock, answered);
    }
    return h.State.load(std::memory_order_acquire) == TState::Handled;
}

int DeliverHandOvers()
{
    THandOvers& s = State();
    std::unique_lock lock(s.Mutex);
    int count = 0;
    for (;;) {
        while (THandOver* h = TakeNext(s)) {
            Deliver(s, lock, h);
            ++count;
        }
        if (count == 0)
            return 0;
        // The sender of a run of bytes hands over the next one at once.
        s.GuiSpinning = true;
        lock.unlock();
        SpinFor([&s] { return s.Queued.load(std::memory_order_relaxed) > 0; });
        lock.lock();
        s.GuiSpinning = false;
        if (s.Queue.empty())
            return count;
    }
}

void PumpHandOvers(std::chrono::milliseconds timeout, const std::function<bool()>& done)
{
    THandOvers& s = State();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(s.Mutex);
    for (;;) {
        const unsigned long notices = s.Notices;
        THandOver* h = TakeNext(s);
        if (h)
            Deliver(s, lock, h);
        if (done) {
            lock.unlock();
            const bool finished = done();
            lock.lock();
            if (finished)
                return;
        }
        if (h)
            continue;
        if (!s.Arrived.wait_until(lock, deadline,
                                  [&] { return !s.Queue.empty() || s.Notices != notices; }))
            return;
    }
}

void WaitDeliveringHandOvers(const std::function<bool()>& finished)
{
    THandOvers& s = State();
    std::unique_lock lock(s.Mutex);
    for (;;) {
        // Read the notice count before testing the condition, so a notice
        // that comes after the test is not lost.
        const unsigned long notices = s.Notices;
        while (THandOver* h = TakeNext(s))
            Deliver(s, lock, h);
        lock.unlock();
        const bool ended = finished();
        lock.lock();
        if (ended)
            return;
        s.Arrived.wait(lock, [&] { return !s.Queue.empty() || s.Notices != notices; });
    }
}

void NotifyHandOverWaiters()
{
    THandOvers& s = State();
    {
        std::lock_guard lock(s.Mutex);
        ++s.Notices;
    }
    s.Arrived.notify_all();
}

void SetHandOverWakeup(std::function<void()> wakeup)
{
    THandOvers& s = State();
    std::lock_guard lock(s.Mutex);
    s.Wakeup = std::move(wakeup);
}
