#include "tests/support/OpenCounter.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace testsupport {

// Closes are watched too, or the kernel would fold a run of opens with
// nothing between them into one event.
TOpenCounter::TOpenCounter(const std::string& path) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    watching = fd >= 0 && inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE) >= 0;
}

TOpenCounter::~TOpenCounter()
{
    if (fd >= 0)
        close(fd);
}

int TOpenCounter::Opens()
{
    alignas(inotify_event) char buffer[4096];
    int opens = 0;
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            opens += (event->mask & IN_OPEN) != 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    return opens;
}

}  // namespace testsupport
