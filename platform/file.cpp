#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

FileRead Failure(int err)
{
    FileRead result;
    result.status = FileRead::Failed;
    result.error = std::strerror(err);
    return result;
}

// What the kind of file decides before anything is read: a folder is no
// file at all (like a missing one, it changes nothing), and a FIFO, device
// or socket is not read. Nullopt for a regular file.
std::optional<FileRead> RefusedKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return Failure(EISDIR);
    if (!S_ISREG(mode)) {
        FileRead result;
        result.status = FileRead::NotRegular;
        return result;
    }
    return std::nullopt;
}

}  // namespace

FileRead ReadFileUpTo(const std::string& path, uint8_t* dest, size_t limit)
{
    // Look before opening: opening a tty raises its modem lines.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Failure(errno);
    if (auto refused = RefusedKind(st.st_mode))
        return *refused;

    // O_NONBLOCK: a FIFO or tty swapped in since the look must not hang the
    // open; O_NOCTTY: a terminal never becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Failure(errno);

    FileRead result;
    if (::fstat(fd, &st) != 0) {
        result = Failure(errno);
        result.opened = true;
    } else if (auto refused = RefusedKind(st.st_mode)) {
        result = *refused;  // swapped between the look and the open
    } else {
        result.status = FileRead::Read;
        while (result.count < limit) {
            const ssize_t n = ::read(fd, dest + result.count, limit - result.count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = Failure(errno);
                result.opened = true;
                break;
            }
            if (n == 0)
                break;
            result.count += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace plat
