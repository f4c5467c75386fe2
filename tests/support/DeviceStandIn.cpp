#include "tests/support/DeviceStandIn.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport {

namespace {

class TStandIn final : public plat::TComDevice {
public:
    explicit TStandIn(std::shared_ptr<TDeviceLog> log)
        : log(std::move(log)), real(plat::MakeTtyComDevice())
    {
    }

    bool Open(const std::string& path) override
    {
        Note("Open");
        return real->Open(path);
    }
    void Close() override
    {
        Note("Close");
        real->Close();
    }
    bool SetTimeouts(const plat::TComTimeouts& t) override { return real->SetTimeouts(t); }
    bool GetLine(plat::TLineSettings& line) override
    {
        if (!real->GetLine(line))
            return false;
        std::lock_guard lock(log->Mutex);
        // With no SetLine logged yet, the real device's answer stands.
        if (!log->Lines.empty())
            line = log->Lines.back();  // what the device was set to, not what the pty kept
        return true;
    }
    bool SetLine(const plat::TLineSettings& line) override
    {
        bool refuse;
        {
            std::lock_guard lock(log->Mutex);
            log->Calls.push_back("SetLine");
            log->Lines.push_back(line);
            refuse = log->RefuseSetLine;
        }
        if (refuse)
            return false;
        // The log keeps the asked-for parity and data bits; only the copy sent to the device is
        // narrowed, since a pseudo-terminal refuses the rest.
        plat::TLineSettings taken = line;
        taken.Parity = NOPARITY;
        taken.DataBits = 8;
        return real->SetLine(taken);
    }
    bool RaiseModemLines() override { return real->RaiseModemLines(); }
    bool Purge() override { return real->Purge(); }
    int BytesQueued() override
    {
        const int queued = real->BytesQueued();
        // Example: the reader drains the port, sees 0 queued, and the gate is reset, so WaitFd
        // stays unreadable until the next ReleaseReads sets it.
        if (queued == 0 && log->ReadsHeld())
            log->ReadGate.Reset();  // all read: hold back what comes next
        return queued;
    }
    bool ReadByte(uint8_t& byte) override { return real->ReadByte(byte); }
    bool Write(const uint8_t* data, size_t length) override
    {
        // Runs before the real write, so a held write has not reached the device.
        log->PassWrite();
        const bool written = real->Write(data, length);
        Note("Write " + std::to_string(length) + (written ? "" : " failed"));
        return written;
    }
    int WaitFd() const override { return log->ReadsHeld() ? log->ReadGate.Fd() : real->WaitFd(); }

private:
    void Note(std::string call)
    {
        std::lock_guard lock(log->Mutex);
        log->Calls.push_back(std::move(call));
    }

    std::shared_ptr<TDeviceLog> log;
    std::unique_ptr<plat::TComDevice> real;
};

}  // namespace

std::vector<std::string> TDeviceLog::CallsNow()
{
    std::lock_guard lock(Mutex);
    return Calls;
}

std::vector<plat::TLineSettings> TDeviceLog::LinesNow()
{
    std::lock_guard lock(Mutex);
    return Lines;
}

size_t TDeviceLog::WritesNow()
{
    std::lock_guard lock(Mutex);
    // Failed writes count too, being logged as "Write N failed".
    return size_t(std::count_if(Calls.begin(), Calls.end(),
                                [](const std::string& call) { return call.starts_with("Write"); }));
}

void TDeviceLog::HoldReads()
{
    std::lock_guard lock(Mutex);
    readsHeld = true;
}

void TDeviceLog::ReleaseReads()
{
    // readsHeld stays true, so the gate is reset again at the next empty queue.
    ReadGate.Set();
}

bool TDeviceLog::ReadsHeld()
{
    std::lock_guard lock(Mutex);
    return readsHeld;
}

void TDeviceLog::HoldWrites()
{
    std::lock_guard lock(Mutex);
    writesHeld = true;
}

void TDeviceLog::ReleaseWrites()
{
    {
        std::lock_guard lock(Mutex);
        writesHeld = false;
    }
    writeChanged.notify_all();
}

bool TDeviceLog::WaitWriteHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(Mutex);
    // PassWrite sets writeWaiting and notifies before it blocks, so this wakes once a write is
    // parked.
    return writeChanged.wait_for(lock, timeout, [this] { return writeWaiting; });
}

void TDeviceLog::PassWrite()
{
    std::unique_lock lock(Mutex);
    if (!writesHeld)
        return;
    writeWaiting = true;
    writeChanged.notify_all();
    // The waiter resumes only after ReleaseWrites clears writesHeld under the same mutex.
    writeChanged.wait(lock, [this] { return !writesHeld; });
    writeWaiting = false;
}

TDeviceStandIns::TDeviceStandIns()
{
    log->ReadGate.Create();
    plat::SetComDeviceFactory([log = log] { return std::make_unique<TStandIn>(log); });
}

TDeviceStandIns::~TDeviceStandIns()
{
    plat::SetComDeviceFactory({});
}

struct TModemLines::TState {
    std::mutex Mutex;
    std::map<std::string, int> Lines;  // by device file
    int Error = 0;
};

namespace {

// The file behind an open descriptor; "" when it is not open.
std::string FileOf(int fd)
{
    char target[4096];
    const ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    // readlink does not terminate the text, so its length n is used.
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

}  // namespace

TModemLines::TModemLines() : state(std::make_shared<TState>())
{
    plat::SetModemLineCall([state = state](int fd, unsigned long request, int bits) {
        const std::string device = fd >= 0 ? FileOf(fd) : std::string();
        std::lock_guard lock(state->Mutex);
        // A descriptor with no file fails with EBADF even when FailWith set another error.
        const int error = device.empty() ? EBADF : state->Error;
        if (error) {
            errno = error;
            return -1;
        }
        // operator[] adds an unseen device at 0, so its lines start low.
        int& lines = state->Lines[device];
        switch (request) {
        case TIOCMBIS: lines |= bits; return 0;
        case TIOCMBIC: lines &= ~bits; return 0;
        case TIOCMSET: lines = bits; return 0;
        default: errno = EINVAL; return -1;
        }
    });
}

TModemLines::~TModemLines()
{
    plat::SetModemLineCall({});
}

int TModemLines::Of(const std::string& device)
{
    std::lock_guard lock(state->Mutex);
    const auto it = state->Lines.find(device);
    // A device never requested reads as 0, all lines low.
    return it == state->Lines.end() ? 0 : it->second;
}

void TModemLines::FailWith(int error)
{
    std::lock_guard lock(state->Mutex);
    state->Error = error;
}

}  // namespace testsupport
