// Windows that receive messages, and the synchronous hand-over of a message
// from another thread to the GUI thread.
//
// A worker thread calls SendMessageSync(); it blocks until the GUI thread has
// run the window's WndProc() for that message. The GUI thread takes hand-overs
// in order: from its event loop (the toolkit integration installs a wake-up,
// see SetHandOverWakeup), from PumpHandOvers(), and from WaitDeliveringHandOvers()
// while it waits for a worker thread to end. Nothing else (no timer, no input)
// runs inside the last two.
#pragma once
#include "platform/wintypes.h"

#include <chrono>
#include <functional>

class TWindow {
public:
    TWindow();
    virtual ~TWindow();  // a hand-over still waiting for this window fails
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    HWND Handle() { return this; }

    // Runs on the GUI thread for every message handed to this window.
    virtual void WndProc(TMessage& message) = 0;
};

// From any thread but the GUI thread: hands the message to the window and
// waits until it has been handled. False, at once, when the window does not
// exist (never made, or already destroyed).
bool SendMessageSync(HWND window, unsigned msg, uintptr_t wparam, intptr_t lparam);

// GUI thread: delivers every hand-over that is waiting now, and those that
// follow within a few microseconds (a run of received bytes); returns how many.
int DeliverHandOvers();

// GUI thread: delivers hand-overs as they come, for at most `timeout`, or
// until `done()` is true (checked after each delivery and at every wake-up).
void PumpHandOvers(std::chrono::milliseconds timeout, const std::function<bool()>& done = {});

// GUI thread: waits until `finished()` is true, delivering only hand-overs.
// Whatever makes `finished` true must call NotifyHandOverWaiters() after it
// has become true, so the waiter tests it again (the thread layer does so
// when a thread ends).
void WaitDeliveringHandOvers(const std::function<bool()>& finished);

// Wakes WaitDeliveringHandOvers()/PumpHandOvers() so they test their condition again.
void NotifyHandOverWaiters();

// The toolkit installs a function that makes its event loop call
// DeliverHandOvers() soon. The sending thread calls it for a new hand-over
// unless the GUI thread is inside DeliverHandOvers(), waiting awake for the
// next one of a run (it takes that one without a wake-up). Null: no
// event-loop integration.
void SetHandOverWakeup(std::function<void()> wakeup);
