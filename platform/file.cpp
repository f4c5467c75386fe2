#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

}  // namespace

FileRead ReadFileUpTo(const std::string& path, uint8_t* dest, size_t limit)
{
    // O_NONBLOCK: opening a FIFO without a writer, or a tty, must not hang;
    // O_NOCTTY: a terminal never becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Failure(errno);

    FileRead result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result = Failure(errno);
        result.opened = true;
    } else if (S_ISDIR(st.st_mode)) {
        // A folder is no file at all: like a missing one, it changes nothing.
        result = Failure(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        result.status = FileRead::NotRegular;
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
