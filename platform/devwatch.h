// Watches the device folder for the files of the COM table appearing,
// changing and going (inotify). An attribute change counts as an arrival:
// udev sets a node's group after making it, and only then can it be opened.
#pragma once
#include <string>
#include <vector>

namespace plat {

class TDeviceWatch {
public:
    enum class Change { Arrival, Removal };

    explicit TDeviceWatch(const std::string& folder);
    ~TDeviceWatch();
    TDeviceWatch(const TDeviceWatch&) = delete;
    TDeviceWatch& operator=(const TDeviceWatch&) = delete;

    // Polls readable when changes are waiting; -1 when the folder cannot be watched.
    int Fd() const { return fd_; }
    // The changes noticed since the last call, in order; never blocks.
    std::vector<Change> ReadChanges();

private:
    int fd_ = -1;
};

}  // namespace plat
