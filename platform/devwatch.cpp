#include "platform/devwatch.h"

#include "platform/comport.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace plat {

namespace {

bool IsComDeviceName(const char* name) {
    for (int n = FirstComPort; n <= LastComPort; ++n)
        if (std::strcmp(ComDeviceName(n), name) == 0) return true;
    return false;
}

}  // namespace

TDeviceWatch::TDeviceWatch(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
    if (inotify_add_watch(fd_, folder.c_str(), mask) < 0) {
        close(fd_);
        fd_ = -1;
    }
}

TDeviceWatch::~TDeviceWatch() {
    if (fd_ >= 0) close(fd_);
}

std::vector<TDeviceWatch::Change> TDeviceWatch::ReadChanges() {
    std::vector<Change> changes;
    if (fd_ < 0) return changes;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;  // EAGAIN: nothing more waiting
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                changes.push_back(Change::Arrival);  // events lost: look again
                continue;
            }
            if (event->len == 0 || !IsComDeviceName(event->name)) continue;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                changes.push_back(Change::Removal);
            else if (event->mask & (IN_CREATE | IN_ATTRIB | IN_MOVED_TO))
                changes.push_back(Change::Arrival);
        }
    }
    return changes;
}

}  // namespace plat
