// TSerialPort: the tool's one way to a serial port.
//
// Opens a numbered COM port with the caller's line settings, runs one reader
// thread that hands every received byte to the owner window as WM_PORT_BYTE
// (synchronously) and performs the one pending write, changes the baud rate
// of the open port, and closes it. Every public operation is called on the
// GUI thread.
#pragma once
#include "platform/wintypes.h"

#include <cstdint>
#include <memory>

// WParam: the received byte (0..255); LParam: the COM number.
constexpr unsigned WM_PORT_BYTE = WM_USER + 1;

namespace plat {
class TComDevice;
class TEvent;
class TThread;
class TLock;
}  // namespace plat

class TSerialPort {
public:
    TSerialPort();
    virtual ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // True when the port is open, set up and has its reader thread; the
    // thread touches the port only once StartThread lets it begin.
    bool Open(HWND owner, int32_t portNumber, uint32_t baudRate, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint32_t eventMask, uint32_t bufferSize);
    void StartThread();
    void Send(const uint8_t* data, uint16_t length);
    void SetBaudRate(uint32_t baudRate);
    void Close();

    // Test seam: whether a port is held, and whether a reader thread serves
    // it (StartThread has let the thread that Open made begin).
    bool HoldsPort() const;
    bool HoldsThread() const;

private:
    static void ThreadProc(TSerialPort* self);
    void ReadPending();
    void WritePending();
    void StopThread();
    // Implementation fields (lock, thread, port, events, write buffer, ...)
    // live in serial/Serialport.cpp.
    struct Fields;
    std::unique_ptr<Fields> f;
};
