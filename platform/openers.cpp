#include "platform/openers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace plat {

namespace {

// A folder of /proc opened for reading its entries; closed when it goes.
class TProcFolder {
public:
    TProcFolder(int at, const char* path)
    {
        const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !(dir_ = fdopendir(fd)))
            close(fd);
    }
    ~TProcFolder()
    {
        if (dir_)
            closedir(dir_);
    }
    TProcFolder(const TProcFolder&) = delete;
    TProcFolder& operator=(const TProcFolder&) = delete;

    bool IsOpen() const { return dir_ != nullptr; }
    int Fd() const { return dirfd(dir_); }
    // The next entry's name, or nullptr at the end.
    const char* Next()
    {
        const dirent* entry = readdir(dir_);
        return entry ? entry->d_name : nullptr;
    }

private:
    DIR* dir_ = nullptr;
};

bool IsNumber(const char* name)
{
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// Adds to `found` the wanted devices that the process's descriptors lead to.
void LookAtProcess(int proc, const char* pid, const std::set<dev_t>& wanted, std::set<dev_t>& found)
{
    const std::string fds = std::string(pid) + "/fd";
    TProcFolder folder(proc, fds.c_str());
    if (!folder.IsOpen())
        return;  // gone meanwhile, or another user's
    while (const char* name = folder.Next()) {
        if (!IsNumber(name))
            continue;
        struct stat st;
        // Follows the descriptor to what it has open, without opening it.
        if (fstatat(folder.Fd(), name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
            wanted.count(st.st_rdev))
            found.insert(st.st_rdev);
    }
}

}  // namespace

std::set<dev_t> DevicesOpenElsewhere(const std::set<dev_t>& wanted)
{
    std::set<dev_t> found;
    if (wanted.empty())
        return found;
    TProcFolder proc(AT_FDCWD, "/proc");
    if (!proc.IsOpen())
        return found;
    const std::string self = std::to_string(getpid());
    while (const char* pid = proc.Next()) {
        if (IsNumber(pid) && self != pid)
            LookAtProcess(proc.Fd(), pid, wanted, found);
        if (found.size() == wanted.size())
            break;
    }
    return found;
}

}  // namespace plat
