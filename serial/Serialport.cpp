// TSerialPort over the platform layer.
//
// The port is a plat::TComDevice; its descriptor becoming readable stands in
// for the comm event, and the device's deadlines for the overlapped I/O with
// its time-outs, so the reader thread waits on two events of our own:
// ShutdownEvent and WriteEvent. The driver queue sizes are the kernel's
// business: a terminal has its own buffers and no call to size them.
//
// Open makes the reader thread, so that an Open that can have no thread is
// false; the thread waits at StartEvent and touches the port only once
// StartThread has set it.
#include "serial/Serialport.h"

#include "platform/comport.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/window.h"

#include <array>
#include <vector>

struct TSerialPort::Fields {
    plat::TLock Lock;  // port set-up vs. the reader thread's port calls
    std::unique_ptr<plat::TThread> ThreadHandle;
    bool ThreadStarted = false;  // StartThread has let the thread begin (GUI thread only)
    std::unique_ptr<plat::TComDevice> PortHandle;  // null: no port held
    plat::TEvent ShutdownEvent;
    plat::TEvent WriteEvent;
    plat::TEvent StartEvent;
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
    HWND OwnerWindow = nullptr;
};

namespace {

constexpr uint32_t PortTimeoutMs = 1000;
constexpr const char* ReaderThreadName = "serial reader";

// Closes the port and lets it go; nothing when none is held.
void ReleasePort(std::unique_ptr<plat::TComDevice>& port)
{
    if (!port)
        return;
    port->Close();
    port.reset();
}

}  // namespace

TSerialPort::TSerialPort() : f(std::make_unique<Fields>()) {}

TSerialPort::~TSerialPort()
{
    Close();
    f->ShutdownEvent.Destroy();
    f->WriteEvent.Destroy();
    f->StartEvent.Destroy();
}

bool TSerialPort::HoldsPort() const
{
    return f->PortHandle != nullptr;
}

bool TSerialPort::HoldsThread() const
{
    return f->ThreadHandle && f->ThreadStarted;
}

bool TSerialPort::Open(HWND owner, int32_t portNumber, uint32_t baudRate, uint8_t parity,
                       uint8_t dataBits, uint8_t stopBits, uint32_t eventMask, uint32_t bufferSize)
{
    Fields& port = *f;
    if (port.PortHandle || port.ThreadHandle)
        Close();

    for (plat::TEvent* event : {&port.ShutdownEvent, &port.WriteEvent, &port.StartEvent}) {
        if (event->Exists())
            event->Reset();
        else if (!event->Create())
            return false;
    }

    {
        plat::TLockGuard hold(port.WriteBufferLock);
        port.WriteBuffer.assign(bufferSize, 0);
        port.WriteLength = 0;
        port.WritePendingFlag = false;
    }
    port.PortNumber = portNumber;
    port.OwnerWindow = owner;
    port.EventMask = eventMask;

    plat::TLockGuard hold(port.Lock);
    const std::string path = plat::ComDevicePath(portNumber);
    std::unique_ptr<plat::TComDevice> device = plat::MakeComDevice();
    if (path.empty() || !device || !device->Open(path))
        return false;
    port.PortHandle = std::move(device);

    const plat::TComTimeouts timeouts{PortTimeoutMs, PortTimeoutMs, PortTimeoutMs, PortTimeoutMs,
                                      PortTimeoutMs};
    if (!port.PortHandle->SetTimeouts(timeouts))
        return false;

    plat::TLineSettings line;
    if (!port.PortHandle->GetLine(line))
        return false;
    line.BaudRate = baudRate;
    line.DataBits = dataBits;
    line.Parity = parity;
    line.StopBits = stopBits;
    // The raw line (no flow control, received parity not checked) comes
    // with SetLine; DTR and RTS on belong to the same step.
    if (!port.PortHandle->SetLine(line) || !port.PortHandle->RaiseModemLines())
        return false;
    port.PortHandle->Purge();

    // Without a reader thread nothing could be written or received: the
    // port is of no use, so it is released and the caller told.
    auto thread = std::make_unique<plat::TThread>();
    if (!thread->Start([this] { ThreadProc(this); }, ReaderThreadName)) {
        ReleasePort(port.PortHandle);
        return false;
    }
    port.ThreadHandle = std::move(thread);
    return true;
}

void TSerialPort::StartThread()
{
    Fields& port = *f;
    if (!port.ThreadHandle || port.ThreadStarted)
        return;  // one reader thread at a time, and only the one Open made
    port.ThreadStarted = true;
    port.StartEvent.Set();
}

void TSerialPort::Send(const uint8_t* data, uint16_t length)
{
    Fields& port = *f;
    if (!port.PortHandle)
        return;
    {
        plat::TLockGuard hold(port.WriteBufferLock);
        if (length > port.WriteBuffer.size())
            return;  // refused: it would not fit the buffer given to Open
        std::copy(data, data + length, port.WriteBuffer.begin());
        port.WriteLength = length;
        port.WritePendingFlag = true;
    }
    port.WriteEvent.Set();
}

void TSerialPort::SetBaudRate(uint32_t baudRate)
{
    Fields& port = *f;
    if (!port.PortHandle)
        return;
    plat::TLineSettings line;
    if (!port.PortHandle->GetLine(line))
        return;
    line.BaudRate = baudRate;
    port.PortHandle->SetLine(line);
}

void TSerialPort::Close()
{
    Fields& port = *f;
    if (port.ShutdownEvent.Exists())
        port.ShutdownEvent.Set();
    StopThread();
    ReleasePort(port.PortHandle);
}

// Waits for the reader thread to end while delivering the hand-overs sent to
// this thread: a WM_PORT_BYTE in progress is handled here, nothing else runs.
void TSerialPort::StopThread()
{
    Fields& port = *f;
    if (!port.ThreadHandle)
        return;
    plat::TThread& thread = *port.ThreadHandle;
    WaitDeliveringHandOvers([&thread] { return thread.Finished(); });
    thread.Join();
    port.ThreadHandle.reset();
    port.ThreadStarted = false;
}

void TSerialPort::ThreadProc(TSerialPort* self)
{
    Fields& port = *self->f;
    // Start before shutdown: a Close right after StartThread still lets a
    // pending message out. A thread that was never started ends untouched.
    const std::array<plat::TWaitable, 2> startOrEnd{plat::TWaitable::Of(port.StartEvent),
                                                    plat::TWaitable::Of(port.ShutdownEvent)};
    if (plat::WaitForFirst(startOrEnd).Index != 0)
        return;
    port.PortHandle->Purge();

    // Only received bytes wake the thread from the port; after a hang-up the
    // port is left out, so the thread waits for a write or the shutdown only.
    bool watchPort = (port.EventMask & EV_RXCHAR) != 0;
    const int portFd = port.PortHandle->WaitFd();
    for (;;) {
        const std::array<plat::TWaitable, 3> waitEvents{
            plat::TWaitable::Of(port.ShutdownEvent),
            plat::TWaitable::Readable(watchPort ? portFd : -1),
            plat::TWaitable::Of(port.WriteEvent),
        };
        const plat::TWaitResult woke = plat::WaitForFirst(waitEvents);
        switch (woke.Index) {
        case 0:
            if (port.WriteEvent.IsSet())
                self->WritePending();
            return;
        case 1:
            self->ReadPending();
            if (woke.HungUp)
                watchPort = false;
            break;
        case 2: self->WritePending(); break;
        default: break;
        }
    }
}

void TSerialPort::ReadPending()
{
    Fields& port = *f;
    for (;;) {
        int queued;
        {
            plat::TLockGuard hold(port.Lock);
            queued = port.PortHandle->BytesQueued();
        }
        if (queued <= 0)
            return;
        uint8_t byte;
        bool read;
        {
            plat::TLockGuard hold(port.Lock);
            read = port.PortHandle->ReadByte(byte);
        }
        if (!read)
            return;
        SendMessageSync(port.OwnerWindow, WM_PORT_BYTE, byte, port.PortNumber);
    }
}

void TSerialPort::WritePending()
{
    Fields& port = *f;
    port.WriteEvent.Reset();
    {
        plat::TLockGuard hold(port.WriteBufferLock);
        if (!port.WritePendingFlag)
            return;
        port.Outgoing.assign(port.WriteBuffer.begin(), port.WriteBuffer.begin() + port.WriteLength);
        port.WritePendingFlag = false;
    }
    plat::TLockGuard hold(port.Lock);
    port.PortHandle->Purge();
    port.PortHandle->Write(port.Outgoing.data(), port.Outgoing.size());
}
