// Watches for the files of the COM table appearing, changing and going
// (inotify). An attribute change counts as an arrival: udev sets a node's
// group after making it, and only then can it be opened.
//
// Watched: the device folder and the system's devices folder for the names
// of the table, and every folder that a link of the device folder leads
// through (by-id links and the nodes they point to) for the name the link
// needs there. A folder that does not exist yet is watched for in the
// nearest folder above it that does, and a folder made while its watch was
// being refused is watched once the folder above is. The watches follow
// every change, and are made anew when the kernel drops one or may have
// lost track (its queue overflowed, a watched folder moved). A folder that
// cannot be watched for another reason (the watch limit, no permission) is
// said once on stderr.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plat {

class TDeviceWatch {
public:
    enum class Change { Arrival, Removal };

    // `devices` is the system's devices folder; tests give one of their own.
    // A relative folder is taken from the current folder now.
    explicit TDeviceWatch(const std::string& folder, const std::string& devices = "/dev");
    // Test seam: what adds a watch, inotify_add_watch unless a test gives
    // one that fails as the kernel can (-1 with errno set).
    using TAddWatch = std::function<int(int fd, const char* path, uint32_t mask)>;
    TDeviceWatch(const std::string& folder, const std::string& devices, TAddWatch addWatch);
    ~TDeviceWatch();
    TDeviceWatch(const TDeviceWatch&) = delete;
    TDeviceWatch& operator=(const TDeviceWatch&) = delete;

    // Polls readable when changes are waiting; -1 when no watch can be had.
    int Fd() const { return fd_; }
    // The changes noticed since the last call, in order; never blocks.
    std::vector<Change> ReadChanges();

private:
    struct Watched {
        bool tableNames = false;      // every name of the COM table
        std::set<std::string> names;  // and these
        bool Wants(const char* name) const;
    };
    // Makes the watches anew for the folders as they are now.
    void Rearm();
    // Watches the folder for the table's names (no name) or for the name.
    void Watch(std::filesystem::path folder, const std::optional<std::string>& name);
    void FollowLink(std::filesystem::path path);
    bool RefusedAsMissing(const std::filesystem::path& folder);

    int fd_ = -1;
    std::filesystem::path folder_;
    std::filesystem::path devices_;
    TAddWatch addWatch_;
    std::map<int, Watched> watched_;        // by watch descriptor
    std::set<std::filesystem::path> told_;  // folders said on stderr
};

}  // namespace plat
