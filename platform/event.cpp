/*
 * Events are eventfd counters: Set adds one, Reset reads the counter back to zero, and a nonzero
 * counter polls readable, so one poll in WaitForFirst covers events and port descriptors alike.
 */
#include "platform/event.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace plat {

TEvent::~TEvent()
{
    Destroy();
}

bool TEvent::Create()
{
    Destroy();
    // The counter starts at zero (not set); non-blocking so that Reset on an unset event fails
    // with EAGAIN instead of blocking.
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd >= 0;
}

void TEvent::Destroy()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void TEvent::Set()
{
    const uint64_t one = 1;
    // Stays readable until Reset; a full counter (never reached) still reads as set.
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {}
}

void TEvent::Reset()
{
    uint64_t count;
    // One read zeroes the counter, however many Sets came before.
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {}
}

bool TEvent::IsSet() const
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TWaitResult WaitForFirst(std::span<const TWaitable> items, int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.reserve(items.size());
    for (const TWaitable& item : items)
        fds.push_back(pollfd{item.Fd, POLLIN, 0});  // poll skips a negative fd
    int ready;
    do {
        ready = poll(fds.data(), fds.size(), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // Zero is the time-out; below zero a failure other than EINTR.
    if (ready <= 0)
        return {};
    for (size_t i = 0; i < fds.size(); ++i) {
        const short r = fds[i].revents;
        if (r == 0)
            continue;
        // Scanning in order makes the earliest ready entry win when several are ready at once.
        return {static_cast<int>(i), (r & (POLLHUP | POLLERR | POLLNVAL)) != 0};
    }
    return {};
}

}  // namespace plat
