#include "platform/comport.h"

#include "platform/openers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

struct TTableRange {
    int First;
    int Last;
    const char* Prefix;
};

// The first range: the UARTs of the serial driver.
constexpr TTableRange UartPorts{1, 16, "ttyS"};

constexpr TTableRange ComTable[] = {
    UartPorts,
    {17, 40, "ttyUSB"},
    {41, 63, "ttyACM"},
};

struct TSpeed {
    uint32_t Rate;
    speed_t Code;
};

// The rates a port may be set to.
constexpr TSpeed SpeedTable[] = {
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// Further rates a port may be found at (read only).
constexpr TSpeed OtherSpeeds[] = {
    {0, B0},       {50, B50},         {75, B75},         {110, B110},
    {134, B134},   {150, B150},       {200, B200},       {300, B300},
    {600, B600},   {1200, B1200},     {1800, B1800},     {2400, B2400},
    {4800, B4800}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedCode(uint32_t rate, speed_t& code)
{
    for (const TSpeed& s : SpeedTable)
        if (s.Rate == rate) {
            code = s.Code;
            return true;
        }
    return false;
}

uint32_t SpeedRate(speed_t code)
{
    for (const TSpeed& s : SpeedTable)
        if (s.Code == code)
            return s.Rate;
    for (const TSpeed& s : OtherSpeeds)
        if (s.Code == code)
            return s.Rate;
    return 0;
}

bool SizeFlag(uint8_t dataBits, tcflag_t& flag)
{
    switch (dataBits) {
    case 5: flag = CS5; return true;
    case 6: flag = CS6; return true;
    case 7: flag = CS7; return true;
    case 8: flag = CS8; return true;
    default: return false;
    }
}

// The part of the flags that the line settings and the raw mode decide;
// what the device reports back must match it.
constexpr tcflag_t CflagMask = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t IflagRaw =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
constexpr tcflag_t LflagRaw = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

bool SameLine(const termios& want, const termios& got)
{
    return (want.c_cflag & CflagMask) == (got.c_cflag & CflagMask) &&
           (got.c_iflag & IflagRaw) == 0 && (got.c_lflag & LflagRaw) == 0 &&
           (got.c_oflag & OPOST) == 0 && cfgetospeed(&want) == cfgetospeed(&got) &&
           cfgetispeed(&want) == cfgetispeed(&got);
}

int MsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Whether the node is a UART of the serial driver: ttyS nodes of the 8250
// family are character major 4, minors 64 and up (below are the virtual
// consoles). A pseudo-terminal or any other driver behind a ttyS name is not,
// and is judged like any other terminal.
bool IsSerialDriverNode(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 4 &&
           minor(st.st_rdev) >= 64;
}

bool ReportsUart(int fd)
{
    serial_struct info{};
    return ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
}

// Whether the terminal is in exclusive mode (TIOCEXCL): some open of it
// holds the line against every later one. Only root's open gets this far
// then; the kernel refuses everyone else's.
bool InExclusiveMode(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// The device number of the terminal open on fd; 0 for anything else (a
// stand-in's socket or file).
dev_t TerminalDevice(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

// Whether another process has this device open; never for 0 (no terminal).
bool OpenElsewhere(dev_t device)
{
    return device != 0 && !DevicesOpenElsewhere({device}).empty();
}

std::mutex ModemLineMutex;
TModemLineCall ModemLineCall;

int AskModemLines(int fd, unsigned long request, int bits)
{
    TModemLineCall call;
    {
        std::lock_guard lock(ModemLineMutex);
        call = ModemLineCall;
    }
    return call ? call(fd, request, bits) : ioctl(fd, request, &bits);
}

class TTtyDevice final : public TComDevice {
public:
    TTtyDevice() = default;
    ~TTtyDevice() override { Close(); }

    bool Open(const std::string& path) override
    {
        Close();
        const int opened = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (opened < 0)
            return false;
        // Both locks, because neither is enough alone. flock is advisory but
        // taken before anything else, so of two programs that both use it
        // only one gets past this line. TIOCEXCL makes the kernel refuse any
        // later open of the terminal (to all but root), which keeps out the
        // programs that take no flock; it can only be set after our own open,
        // so on its own two openers could race through the gap.
        if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
            close(opened);
            return false;
        }
        // Root gets past another program's exclusive mode, which the kernel
        // holds against everyone else: that program has the line, even where
        // the look below cannot see it (a /proc of a container's own, or one
        // that hides other users' processes). Its mode is left to it.
        if (InExclusiveMode(opened)) {
            close(opened);
            return false;
        }
        const bool setExclusive = ioctl(opened, TIOCEXCL) == 0;
        // Neither lock keeps out a program that opened the port before us
        // and took none (a terminal program, cat): its reads would take the
        // radio's replies.
        if (OpenElsewhere(TerminalDevice(opened))) {
            if (setExclusive)
                ioctl(opened, TIOCNXCL);
            close(opened);
            return false;
        }
        fd = opened;
        exclusive = setExclusive;
        return true;
    }

    void Close() override
    {
        if (fd < 0)
            return;
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        close(fd);  // also releases the flock
        fd = -1;
        exclusive = false;
        aheadAt = aheadEnd = 0;
    }

    bool SetTimeouts(const TComTimeouts& t) override
    {
        timeouts = t;
        return fd >= 0;
    }

    bool GetLine(TLineSettings& line) override
    {
        termios t;
        if (fd < 0 || tcgetattr(fd, &t) != 0)
            return false;
        line.BaudRate = SpeedRate(cfgetospeed(&t));
        switch (t.c_cflag & CSIZE) {
        case CS5: line.DataBits = 5; break;
        case CS6: line.DataBits = 6; break;
        case CS7: line.DataBits = 7; break;
        default: line.DataBits = 8; break;
        }
        line.Parity = !(t.c_cflag & PARENB)  ? NOPARITY
                      : (t.c_cflag & PARODD) ? ODDPARITY
                                             : EVENPARITY;
        line.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
        return true;
    }

    bool SetLine(const TLineSettings& line) override
    {
        termios t;
        if (fd < 0 || tcgetattr(fd, &t) != 0 || !MakeRawLine(t, line))
            return false;
        if (tcsetattr(fd, TCSANOW, &t) != 0)
            return false;
        // tcsetattr succeeds when any part was taken: read back what holds.
        termios got;
        if (tcgetattr(fd, &got) != 0 || !SameLine(t, got))
            return false;
        baudRate.store(line.BaudRate, std::memory_order_relaxed);
        return true;
    }

    bool RaiseModemLines() override
    {
        return AskModemLines(fd, TIOCMBIS, TIOCM_DTR | TIOCM_RTS) == 0 || errno == ENOTTY;
    }

    bool Purge() override
    {
        aheadAt = aheadEnd = 0;
        return tcflush(fd, TCIOFLUSH) == 0;
    }

    int BytesQueued() override
    {
        if (aheadEnd > aheadAt)
            return int(aheadEnd - aheadAt);
        int queued = 0;
        return ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
    }

    bool ReadByte(uint8_t& byte) override
    {
        if (aheadEnd > aheadAt) {
            byte = ahead[aheadAt++];
            return true;
        }
        const auto deadline =
            Clock::now() +
            std::chrono::milliseconds(timeouts.ReadTotalMultiplier + timeouts.ReadTotalConstant);
        for (;;) {
            const ssize_t n = read(fd, ahead, sizeof ahead);
            if (n > 0) {
                byte = ahead[0];
                aheadAt = 1;
                aheadEnd = size_t(n);
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return false;  // hang-up or failure
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, MsUntil(deadline));
            if (ready == 0 || (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))))
                return false;
        }
    }

    bool Write(const uint8_t* data, size_t length) override
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(
                                                 uint64_t(timeouts.WriteTotalMultiplier) * length +
                                                 timeouts.WriteTotalConstant);
        size_t done = 0;
        while (done < length) {
            const ssize_t n = write(fd, data + done, length - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd p{fd, POLLOUT, 0};
            const int ready = poll(&p, 1, MsUntil(deadline));
            if (ready == 0 || (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))))
                return false;
        }
        return Drain(deadline);
    }

    int WaitFd() const override { return fd; }

private:
    // Waits until the output queue is empty. Sleeps for the time the bytes
    // still queued take at the line's rate, so it never spins.
    bool Drain(Clock::time_point deadline)
    {
        for (;;) {
            int queued = 0;
            if (ioctl(fd, TIOCOUTQ, &queued) != 0)
                return tcdrain(fd) == 0;
            if (queued == 0)
                return true;
            const uint32_t rate = std::max<uint32_t>(baudRate.load(std::memory_order_relaxed), 300);
            const long long byteTimeUs = 10'000'000LL / rate;  // start, 8 data, stop bit
            auto wait = std::chrono::microseconds(std::max<long long>(1000, queued * byteTimeUs));
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            if (now + wait > deadline)
                wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
            timespec ts{static_cast<time_t>(wait.count() / 1'000'000),
                        static_cast<long>(wait.count() % 1'000'000) * 1000};
            nanosleep(&ts, nullptr);
        }
    }

    int fd = -1;
    bool exclusive = false;  // the exclusive mode is ours to clear
    TComTimeouts timeouts{};
    // Bytes taken from the terminal by one read and handed out one at a
    // time by ReadByte: one system call for a run of bytes, not one each.
    // They count as received and not yet read, and a purge drops them.
    uint8_t ahead[256];
    size_t aheadAt = 0, aheadEnd = 0;
    std::atomic<uint32_t> baudRate{9600};
};

std::mutex FactoryMutex;
TComDeviceFactory Factory;

}  // namespace

bool MakeRawLine(termios& t, const TLineSettings& line)
{
    speed_t speed;
    tcflag_t size;
    if (!SpeedCode(line.BaudRate, speed) || !SizeFlag(line.DataBits, size))
        return false;
    tcflag_t parity;
    switch (line.Parity) {
    case NOPARITY: parity = 0; break;
    case ODDPARITY: parity = PARENB | PARODD; break;
    case EVENPARITY: parity = PARENB; break;
    default: return false;
    }
    tcflag_t stop;
    switch (line.StopBits) {
    case ONESTOPBIT: stop = 0; break;
    case TWOSTOPBITS: stop = CSTOPB; break;
    default: return false;
    }
    t.c_iflag &= ~IflagRaw;  // INPCK off: bytes with a wrong parity bit still arrive
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~LflagRaw;
    t.c_cflag &= ~(CflagMask | CMSPAR);
    t.c_cflag |= size | parity | stop | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return true;
}

std::string DeviceDir()
{
    const char* dir = std::getenv("QUINTARELM_DEVICE_DIR");
    return dir && *dir ? dir : "/dev";
}

const char* ComDeviceName(int n)
{
    // The names of the table, in order: ttyS0..15, ttyUSB0..23, ttyACM0..22.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const TTableRange& r : ComTable)
            for (int i = r.First; i <= r.Last; ++i)
                all.push_back(r.Prefix + std::to_string(i - r.First));
        return all;
    }();
    if (n < FirstComPort || n > LastComPort)
        return nullptr;
    return names[size_t(n - FirstComPort)].c_str();
}

std::string ComDevicePath(int n)
{
    const char* name = ComDeviceName(n);
    return name ? DeviceDir() + "/" + name : std::string();
}

namespace {

// The probe of one node, all but the look at other processes: its device
// number when it is present so far, else 0.
dev_t ProbeNode(int n)
{
    const std::string path = ComDevicePath(n);
    if (path.empty())
        return 0;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    bool present = isatty(fd) && flock(fd, LOCK_EX | LOCK_NB) == 0 && !InExclusiveMode(fd);
    if (present && n <= UartPorts.Last && IsSerialDriverNode(fd))
        present = ReportsUart(fd);  // the driver makes a ttyS node for every possible UART
    const dev_t device = present ? TerminalDevice(fd) : 0;
    close(fd);
    return device;
}

}  // namespace

bool ProbeComPort(int n)
{
    const dev_t device = ProbeNode(n);
    return device != 0 && !OpenElsewhere(device);
}

std::vector<int> ProbeComPorts()
{
    std::vector<std::pair<int, dev_t>> nodes;
    std::set<dev_t> devices;
    for (int n = FirstComPort; n <= LastComPort; ++n)
        if (const dev_t device = ProbeNode(n)) {
            nodes.emplace_back(n, device);
            devices.insert(device);
        }
    // Only the nodes found so far are looked for: no adapter, no look.
    const std::set<dev_t> held = DevicesOpenElsewhere(devices);
    std::vector<int> present;
    for (const auto& [n, device] : nodes)
        if (!held.count(device))
            present.push_back(n);
    return present;
}

std::unique_ptr<TComDevice> MakeTtyComDevice()
{
    return std::make_unique<TTtyDevice>();
}

void SetComDeviceFactory(TComDeviceFactory factory)
{
    std::lock_guard lock(FactoryMutex);
    Factory = std::move(factory);
}

std::unique_ptr<TComDevice> MakeComDevice()
{
    TComDeviceFactory factory;
    {
        std::lock_guard lock(FactoryMutex);
        factory = Factory;
    }
    return factory ? factory() : MakeTtyComDevice();
}

void SetModemLineCall(TModemLineCall call)
{
    std::lock_guard lock(ModemLineMutex);
    ModemLineCall = std::move(call);
}

}  // namespace plat
