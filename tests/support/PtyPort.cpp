/*
 * Builds the test's side of a fake serial port. TDeviceDir points the tool's device-folder
 * variable at a temporary folder for the test's lifetime. TPtyPort opens a pseudo-terminal and
 * keeps the master as the far end. It links the slave into that folder under the name
 * plat::ComDeviceName gives for a COM number, and only after its own slave descriptor is open.
 * Reads and writes use the non-blocking master with poll waits, and line queries read termios
 * through the master.
 */
#include "tests/support/PtyPort.h"

#include "platform/comport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The variable TDeviceDir sets for its lifetime and then puts back as it was.
constexpr const char* DeviceDirVariable = "QUINTARELM_DEVICE_DIR";

[[noreturn]] void Fail(const std::string& what)
{
    // Appends the text of errno, so call it right after the failing call, before anything else can
    // change errno.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TDeviceDir::TDeviceDir()
{
    // Whether the variable existed is kept apart from its value, so the destructor can tell an
    // empty old value from an absent one.
    if (const char* old = std::getenv(DeviceDirVariable)) {
        hadValue = true;
        oldValue = old;
    }
    setenv(DeviceDirVariable, path.c_str(), 1);
}

TDeviceDir::~TDeviceDir()
{
    if (hadValue)
        setenv(DeviceDirVariable, oldValue.c_str(), 1);
    else
        unsetenv(DeviceDirVariable);
}

std::string TDeviceDir::ComPath(int comNumber) const
{
    const char* name = plat::ComDeviceName(comNumber);
    // A COM number without a device name throws instead of giving a path.
    if (!name)
        throw std::invalid_argument("no COM" + std::to_string(comNumber) + " in the table");
    return path + "/" + name;
}

TPtyPort::TPtyPort(const TDeviceDir& dir, int comNumber)
    : link(dir.ComPath(comNumber)), com(comNumber)
{
    // Non-blocking, so ReadExactly and Write wait through poll with their own limits instead of
    // hanging on the master.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        Fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0)
        Fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        Fail("ptsname_r");
    slave = name;
    // Opened before the tool can take the slave for itself.
    toolSide = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (toolSide < 0)
        Fail("open " + slave);
    Link();
}

TPtyPort::~TPtyPort()
{
    // The link goes first, so the port has left the folder before its line hangs up; the own slave
    // descriptor closes last.
    Unlink();
    HangUp();
    ReleaseToolSide();
}

void TPtyPort::ReleaseToolSide()
{
    if (toolSide >= 0)
        close(toolSide);
    // Setting -1 makes a second call, as from the destructor after a forked child or a test
    // already released it, do nothing.
    toolSide = -1;
}

void TPtyPort::Link()
{
    std::error_code ignored;
    // A stale entry of the same name is removed first, since create_symlink throws on an existing
    // path.
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(slave, link);
}

void TPtyPort::Unlink()
{
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
}

std::vector<uint8_t> TPtyPort::ReadExactly(size_t n, std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n && master >= 0) {
        uint8_t buffer[4096];
        // Asks for no more than is still missing, so bytes past n stay queued; e.g. with n = 10
        // and 6 already read, it reads at most 4.
        const ssize_t r = read(master, buffer, std::min(sizeof buffer, n - got.size()));
        if (r > 0) {
            got.insert(got.end(), buffer, buffer + r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            break;  // EIO: the tool has closed the slave and nothing is left
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{master, POLLIN, 0};
        // The extra millisecond keeps a wait rounded down to zero from spinning; the loop then
        // reads or finds the deadline passed.
        poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
    return got;
}

size_t TPtyPort::Available() const
{
    int queued = 0;
    return master >= 0 && ioctl(master, FIONREAD, &queued) == 0 ? size_t(queued) : 0;
}

bool TPtyPort::Write(const std::vector<uint8_t>& bytes)
{
    return Write(bytes.data(), bytes.size());
}

bool TPtyPort::Write(const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        // A partial write only advances `done`; a full buffer waits up to 2 s for room, and a
        // timeout or other error returns false with part of the bytes perhaps sent.
        const ssize_t w = write(master, p + done, length - done);
        if (w > 0) {
            done += size_t(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pf{master, POLLOUT, 0};
            if (poll(&pf, 1, 2000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool TPtyPort::WaitToolInput(size_t n, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int queued = 0;
        // Counts the bytes queued on the own slave descriptor without reading them, so the tool
        // still gets them all.
        if (ioctl(toolSide, FIONREAD, &queued) == 0 && size_t(queued) >= n)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd p{toolSide, POLLIN, 0};
        poll(&p, 1, 10);  // readable may mean fewer than n: look again
        if (p.revents & (POLLHUP | POLLERR))
            return false;
    }
}

termios TPtyPort::Line() const
{
    termios t{};
    if (tcgetattr(master, &t) != 0)
        Fail("tcgetattr on the master");
    return t;
}

uint32_t TPtyPort::Speed() const
{
    const termios t = Line();
    // Only five rates are mapped; any other stored rate, B0 included, gives 0.
    switch (cfgetospeed(&t)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

bool TPtyPort::IsRaw() const
{
    const termios t = Line();
    return !(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) &&
           !(t.c_iflag &
             (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | INPCK)) &&
           !(t.c_oflag & OPOST) && !(t.c_cflag & CRTSCTS) && (t.c_cflag & CLOCAL) &&
           (t.c_cflag & CREAD);
}

bool TPtyPort::Exclusive() const
{
    int exclusive = 0;
    // Fails, and throws, once ReleaseToolSide has closed the descriptor.
    if (ioctl(toolSide, TIOCGEXCL, &exclusive) != 0)
        Fail("TIOCGEXCL");
    return exclusive != 0;
}

void TPtyPort::SetLine(const termios& t)
{
    if (tcsetattr(master, TCSANOW, &t) != 0)
        Fail("tcsetattr on the master");
}

void TPtyPort::HangUp()
{
    if (master >= 0)
        close(master);
    // SimRadio and the other methods take -1 as a hung-up line.
    master = -1;
}

}  // namespace testsupport
