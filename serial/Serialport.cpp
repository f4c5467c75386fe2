// TSerialPort over the platform layer.
//
// The port is a plat::TComDevice; its descriptor becoming readable stands in
// for the comm event, and the device's deadlines for the overlapped I/O with
// its time-outs, so only two events of our own are needed: ShutdownEvent and
// WriteEvent. The driver queue sizes are the kernel's business: a terminal
// has its own buffers and no call to size them.
#include "serial/Serialport.h"

#include "platform/comport.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/window.h"

#include <array>
#include <atomic>
#include <vector>

struct TSerialPort::Fields {
    plat::TLock Lock;                          // port set-up vs. the reader thread's port calls
    std::unique_ptr<plat::TThread> ThreadHandle;
    std::unique_ptr<plat::TComDevice> PortHandle;  // null: no port held
    plat::TComTimeouts Timeouts;
    plat::TLineSettings Dcb;
    plat::TEvent ShutdownEvent;
    plat::TEvent WriteEvent;
    uint32_t EventMask = 0;

    // The hand-over of the pending message. Send fills it on the GUI thread
    // and the reader thread takes it; WriteBufferLock orders the two (an
    // event alone would not: it carries no memory ordering) and is held only
    // for the copy, never across port calls.
    plat::TLock WriteBufferLock;
    std::vector<uint8_t> WriteBuffer;
    uint32_t WriteLength = 0;
    bool WritePendingFlag = false;
    std::vector<uint8_t> Outgoing;  // the reader thread's copy being written

    int32_t PortNumber = 0;
    std::atomic<bool> ThreadRunning{false};
    HWND OwnerWindow = nullptr;
};

namespace {

constexpr uint32_t PortTimeoutMs = 1000;
constexpr const char* ReaderThreadName = "serial reader";

}  // namespace

TSerialPort::TSerialPort() : f(std::make_unique<Fields>()) {}

TSerialPort::~TSerialPort()
{
    if (f->ShutdownEvent.Exists())
        f->ShutdownEvent.Set();
    StopThread();
    if (f->PortHandle)
        f->PortHandle->Close();
    f->PortHandle.reset();
    f->ShutdownEvent.Destroy();
    f->WriteEvent.Destroy();
}

bool TSerialPort::HoldsPort() const
{
    return f->PortHandle != nullptr;
}

bool TSerialPort::HoldsThread() const
{
    return f->ThreadHandle != nullptr;
}

bool TSerialPort::Open(HWND owner, int32_t portNumber, uint32_t baudRate, uint8_t parity,
                       uint8_t dataBits, uint8_t stopBits, uint32_t eventMask, uint32_t bufferSize)
{
    Fields& s = *f;
    if (s.PortHandle || s.ThreadHandle)
        Close();

    for (plat::TEvent* event : {&s.ShutdownEvent, &s.WriteEvent}) {
        if (event->Exists())
            event->Reset();
        else if (!event->Create())
            return false;
    }

    {
        plat::TLockGuard hold(s.WriteBufferLock);
        s.WriteBuffer.assign(bufferSize, 0);
        s.WriteLength = 0;
        s.WritePendingFlag = false;
    }
    s.PortNumber = portNumber;
    s.OwnerWindow = owner;
    s.EventMask = eventMask;

    plat::TLockGuard hold(s.Lock);
    const std::string path = plat::ComDevicePath(portNumber);
    std::unique_ptr<plat::TComDevice> device = plat::MakeComDevice();
    if (path.empty() || !device || !device->Open(path))
        return false;
    s.PortHandle = std::move(device);

    s.Timeouts = {PortTimeoutMs, PortTimeoutMs, PortTimeoutMs, PortTimeoutMs, PortTimeoutMs};
    if (!s.PortHandle->SetTimeouts(s.Timeouts))
        return false;

    if (!s.PortHandle->GetLine(s.Dcb))
        return false;
    s.Dcb.BaudRate = baudRate;
    s.Dcb.DataBits = dataBits;
    s.Dcb.Parity = parity;
    s.Dcb.StopBits = stopBits;
    // The raw line (no flow control, received parity not checked) comes
    // with SetLine; DTR and RTS on belong to the same step.
    if (!s.PortHandle->SetLine(s.Dcb) || !s.PortHandle->RaiseModemLines())
        return false;

    s.PortHandle->Purge();
    return true;
}

void TSerialPort::StartThread()
{
    if (f->ThreadHandle)
        return;  // one reader thread at a time
    auto thread = std::make_unique<plat::TThread>();
    if (thread->Start([this] { ThreadProc(this); }, ReaderThreadName))
        f->ThreadHandle = std::move(thread);
}

void TSerialPort::Send(const uint8_t* data, uint16_t length)
{
    Fields& s = *f;
    if (!s.PortHandle)
        return;
    {
        plat::TLockGuard hold(s.WriteBufferLock);
        if (length > s.WriteBuffer.size())
            return;  // refused: it would not fit the buffer given to Open
        std::copy(data, data + length, s.WriteBuffer.begin());
        s.WriteLength = length;
        s.WritePendingFlag = true;
    }
    s.WriteEvent.Set();
}

void TSerialPort::SetBaudRate(uint32_t baudRate)
{
    Fields& s = *f;
    if (!s.PortHandle)
        return;
    plat::TLineSettings line;
    if (!s.PortHandle->GetLine(line))
        return;
    line.BaudRate = baudRate;
    if (s.PortHandle->SetLine(line))
        s.Dcb = line;
}

void TSerialPort::Close()
{
    Fields& s = *f;
    if (s.ShutdownEvent.Exists())
        s.ShutdownEvent.Set();
    StopThread();
    if (s.PortHandle) {
        s.PortHandle->Close();
        s.PortHandle.reset();
    }
    s.ThreadRunning = false;
}

// Waits for the reader thread to end while delivering the hand-overs sent to
// this thread: a WM_PORT_BYTE in progress is handled here, nothing else runs.
void TSerialPort::StopThread()
{
    if (!f->ThreadHandle)
        return;
    plat::TThread& thread = *f->ThreadHandle;
    WaitDeliveringHandOvers([&thread] { return thread.Finished(); });
    thread.Join();
    f->ThreadHandle.reset();
}

void TSerialPort::ThreadProc(TSerialPort* self)
{
    Fields& s = *self->f;
    if (!s.PortHandle)
        return;
    s.ThreadRunning = true;
    s.PortHandle->Purge();

    // Only received bytes wake the thread from the port; after a hang-up the
    // port is left out, so the thread waits for a write or the shutdown only.
    bool watchPort = (s.EventMask & EV_RXCHAR) != 0;
    const int portFd = s.PortHandle->WaitFd();
    for (;;) {
        const std::array<plat::TWaitable, 3> waitEvents{
            plat::TWaitable::Of(s.ShutdownEvent),
            plat::TWaitable::Readable(watchPort ? portFd : -1),
            plat::TWaitable::Of(s.WriteEvent),
        };
        const plat::TWaitResult woke = plat::WaitForFirst(waitEvents);
        switch (woke.Index) {
        case 0:
            if (s.WriteEvent.IsSet())
                self->WritePending();
            s.ThreadRunning = false;
            return;
        case 1:
            self->ReadPending();
            if (woke.HungUp)
                watchPort = false;
            break;
        case 2:
            self->WritePending();
            break;
        default:
            break;
        }
    }
}

void TSerialPort::ReadPending()
{
    Fields& s = *f;
    for (;;) {
        int queued;
        {
            plat::TLockGuard hold(s.Lock);
            queued = s.PortHandle->BytesQueued();
        }
        if (queued <= 0)
            return;
        uint8_t byte;
        bool read;
        {
            plat::TLockGuard hold(s.Lock);
            read = s.PortHandle->ReadByte(byte);
        }
        if (!read)
            return;
        SendMessageSync(s.OwnerWindow, WM_PORT_BYTE, byte, s.PortNumber);
    }
}

void TSerialPort::WritePending()
{
    Fields& s = *f;
    s.WriteEvent.Reset();
    {
        plat::TLockGuard hold(s.WriteBufferLock);
        if (!s.WritePendingFlag)
            return;
        s.Outgoing.assign(s.WriteBuffer.begin(), s.WriteBuffer.begin() + s.WriteLength);
        s.WritePendingFlag = false;
    }
    plat::TLockGuard hold(s.Lock);
    s.PortHandle->Purge();
    s.PortHandle->Write(s.Outgoing.data(), s.Outgoing.size());
}
