#include "platform/devwatch.h"

#include "platform/comport.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace plat {

namespace {

constexpr uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr int MostLinkHops = 8;  // a loop of links ends here

bool IsComDeviceName(const char* name)
{
    for (int n = FirstComPort; n <= LastComPort; ++n)
        if (std::strcmp(ComDeviceName(n), name) == 0)
            return true;
    return false;
}

// Absolute (a relative path from the current folder), in normal form and
// without a trailing separator, so that the last part is the folder's name.
fs::path AbsoluteNormal(const fs::path& path)
{
    std::error_code error;
    fs::path normal = fs::absolute(path, error).lexically_normal();
    if (error)
        normal = path.lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

// Where a link leads: the folder of its target found on the disk, for the
// link's own folder may be reached through a folder link, and so may the
// folders of the target; the target's last part is kept as it is, so that
// a link to a link is followed one hop at a time.
fs::path LinkTarget(const fs::path& link, const fs::path& target)
{
    fs::path joined = target.is_absolute() ? target : link.parent_path() / target;
    if (!joined.has_filename())
        joined = joined.parent_path();
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(joined.parent_path(), error);
    return error ? AbsoluteNormal(joined) : folder / joined.filename();
}

std::string WatchFailure(int error)
{
    if (error == ENOSPC)
        return "the limit of inotify watches is reached (raise fs.inotify.max_user_watches)";
    return std::strerror(error);
}

}  // namespace

bool TDeviceWatch::Watched::Wants(const char* name) const
{
    return (tableNames && IsComDeviceName(name)) || names.count(name) > 0;
}

TDeviceWatch::TDeviceWatch(const std::string& folder, const std::string& devices)
    : TDeviceWatch(folder, devices, inotify_add_watch)
{
}

TDeviceWatch::TDeviceWatch(const std::string& folder, const std::string& devices,
                           TAddWatch addWatch)
    : folder_(AbsoluteNormal(folder)), devices_(AbsoluteNormal(devices)),
      addWatch_(std::move(addWatch))
{
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0)
        Rearm();
}

TDeviceWatch::~TDeviceWatch()
{
    if (fd_ >= 0)
        close(fd_);
}

void TDeviceWatch::Rearm()
{
    const std::map<int, Watched> before = std::move(watched_);
    watched_.clear();
    Watch(folder_, std::nullopt);
    Watch(devices_, std::nullopt);
    for (int n = FirstComPort; n <= LastComPort; ++n)
        FollowLink(folder_ / ComDeviceName(n));
    for (const auto& [wd, unused] : before)
        if (!watched_.count(wd))
            inotify_rm_watch(fd_, wd);
}

// Watches the folder for the names of the table, or for one name; while
// the folder is missing, the nearest folder above it for the name of the
// next folder down. A folder made between the refused watch on it and the
// watch above it would never be heard of there: once a watch above is made,
// each folder below that is there by now is watched in turn. One that is
// refused again (gone again already) is left to the watch above.
void TDeviceWatch::Watch(fs::path folder, const std::optional<std::string>& name)
{
    std::vector<fs::path> missing;  // refused as missing, the lowest first
    bool wentDown = false;
    for (;;) {
        const int wd = addWatch_(fd_, folder.c_str(), FolderEvents);
        if (wd < 0) {
            if (!RefusedAsMissing(folder) || !folder.has_relative_path() || wentDown)
                return;
            missing.push_back(folder);
            folder = folder.parent_path();
            continue;
        }
        if (missing.empty()) {
            if (name)
                watched_[wd].names.insert(*name);
            else
                watched_[wd].tableNames = true;
            return;
        }
        watched_[wd].names.insert(missing.back().filename());
        std::error_code error;
        if (!fs::is_directory(missing.back(), error))
            return;
        folder = missing.back();
        missing.pop_back();
        wentDown = true;
    }
}

// Each link on the way from path to the node it leads to: the folder it
// points into, watched for the name it points at.
void TDeviceWatch::FollowLink(fs::path path)
{
    std::error_code error;
    for (int hop = 0; hop < MostLinkHops && fs::is_symlink(fs::symlink_status(path, error));
         ++hop) {
        fs::path target = fs::read_symlink(path, error);
        if (error)
            return;
        target = LinkTarget(path, target);
        Watch(target.parent_path(), target.filename().string());
        path = target;
    }
}

// After a watch was refused: true when the folder is missing (or is no
// folder), to be watched for from above. Any other reason is said once,
// or the list would silently stop following the ports there.
bool TDeviceWatch::RefusedAsMissing(const fs::path& folder)
{
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
        return true;
    if (told_.insert(folder).second)
        std::fprintf(stderr, "quintarelm-upgrade: cannot watch %s for ports coming and going: %s\n",
                     folder.c_str(), WatchFailure(error).c_str());
    return false;
}

std::vector<TDeviceWatch::Change> TDeviceWatch::ReadChanges()
{
    std::vector<Change> changes;
    if (fd_ < 0)
        return changes;
    bool rearm = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EAGAIN: nothing more waiting
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                changes.push_back(Change::Arrival);  // events lost: look again
                rearm = true;
                continue;
            }
            const auto watched = watched_.find(event->wd);
            if (watched == watched_.end())
                continue;  // a watch given up
            if (event->mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                // The kernel drops the watch: its folder went, the file system
                // was unmounted, or the watch was given up. What came in the
                // meantime is not known.
                watched_.erase(watched);
                changes.push_back(Change::Removal);
                rearm = true;
                continue;
            }
            if (event->mask & IN_MOVE_SELF) {
                changes.push_back(Change::Removal);  // a watched folder went
                rearm = true;
                continue;
            }
            if (event->len == 0 || !watched->second.Wants(event->name))
                continue;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                changes.push_back(Change::Removal);
            else
                changes.push_back(Change::Arrival);
            rearm = true;
        }
    }
    // A link, a folder or a node on the way changed: the watches follow.
    if (rearm)
        Rearm();
    return changes;
}

}  // namespace plat
