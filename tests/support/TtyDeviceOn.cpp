#include "tests/support/TtyDeviceOn.h"

#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

// A socket cannot be opened by a path, so the device opens a plain file and
// the descriptor it got is then replaced by `fd` under the same number.
std::unique_ptr<plat::TComDevice> TtyComDeviceOn(int fd)
{
    const TTempFolder folder("device-on");
    const std::string path = folder.Write("line", {});
    struct stat file;
    auto device = plat::MakeTtyComDevice();
    if (stat(path.c_str(), &file) != 0 || !device->Open(path))
        return nullptr;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int held = std::stoi(entry.path().filename().string());
        struct stat st;
        if (fstat(held, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
            if (dup3(fd, held, O_CLOEXEC) < 0)
                return nullptr;
            close(fd);
            return device;
        }
    }
    return nullptr;
}

}  // namespace testsupport
