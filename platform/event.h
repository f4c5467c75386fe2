// Manual-reset events and the ordered wait on several of them (and on port
// descriptors becoming readable). Blocking only: nothing here polls in a loop.
#pragma once
#include <span>

namespace plat {

// A manual-reset event: stays set until reset. Set, Reset and IsSet may be
// called from any thread; Create and Destroy only while no other thread
// uses the event.
class TEvent {
public:
    TEvent() = default;
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    // Makes the event, not set; false when the system cannot make one.
    bool Create();
    bool Exists() const { return fd >= 0; }
    void Destroy();

    void Set();
    void Reset();
    bool IsSet() const;

    // A descriptor that polls readable while the event is set.
    int Fd() const { return fd; }

private:
    int fd = -1;
};

// One entry of an ordered wait: an event, or a descriptor that is ready
// when it is readable or has hung up. A descriptor of -1 never becomes ready.
struct TWaitable {
    int Fd = -1;
    static TWaitable Of(const TEvent& event) { return {event.Fd()}; }
    static TWaitable Readable(int fd) { return {fd}; }
};

struct TWaitResult {
    int Index = -1;       // the first ready entry in the given order; -1: time-out or failure
    bool HungUp = false;  // that entry hung up (POLLHUP/POLLERR/POLLNVAL): stop waiting on it
};

// Blocks until at least one entry is ready and returns the first ready one
// in the given order. timeoutMs < 0 waits without limit.
TWaitResult WaitForFirst(std::span<const TWaitable> items, int timeoutMs = -1);

}  // namespace plat
