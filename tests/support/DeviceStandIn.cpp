#include "tests/support/DeviceStandIn.h"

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
        plat::TLineSettings taken = line;
        taken.Parity = NOPARITY;
        taken.DataBits = 8;
        return real->SetLine(taken);
    }
    bool RaiseModemLines() override { return real->RaiseModemLines(); }
    bool Purge() override { return real->Purge(); }
    int BytesQueued() override { return real->BytesQueued(); }
    bool ReadByte(uint8_t& byte) override { return real->ReadByte(byte); }
    bool Write(const uint8_t* data, size_t length) override
    {
        const bool written = real->Write(data, length);
        Note("Write " + std::to_string(length) + (written ? "" : " failed"));
        return written;
    }
    int WaitFd() const override { return real->WaitFd(); }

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

TDeviceStandIns::TDeviceStandIns()
{
    plat::SetComDeviceFactory([log = log] { return std::make_unique<TStandIn>(log); });
}

TDeviceStandIns::~TDeviceStandIns()
{
    plat::SetComDeviceFactory({});
}

}  // namespace testsupport
