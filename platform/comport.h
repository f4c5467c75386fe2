// Serial ports: COM numbers, the device files behind them, the probe of the
// port list and the device that TSerialPort opens.
//
// COM n is a file in the device folder (/dev, or the folder named by the
// environment variable QUINTARELM_DEVICE_DIR), by a fixed table so that a
// port's number never shifts when another adapter is plugged in:
//   COM1-COM16 = ttyS0-ttyS15, COM17-COM40 = ttyUSB0-ttyUSB23,
//   COM41-COM63 = ttyACM0-ttyACM22.
#pragma once
#include "platform/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct termios;

namespace plat {

constexpr int FirstComPort = 1;
constexpr int LastComPort = 63;

// QUINTARELM_DEVICE_DIR when set and not empty, else "/dev".
std::string DeviceDir();
// The table name of COM n ("ttyS2" for 3); nullptr outside 1..63.
const char* ComDeviceName(int n);
// DeviceDir() + "/" + ComDeviceName(n); "" outside 1..63.
std::string ComDevicePath(int n);

// Whether COM n is present for the port list: its file opens (read/write,
// no controlling terminal, non-blocking), is a terminal, its lock can be
// taken, it is not in exclusive mode (TIOCEXCL, which root's open gets
// past), a ttyS node of the serial driver reports a real UART, and no other
// process has the device open (openers.h). A port held by another open
// (ours included) is not present. Writes nothing.
bool ProbeComPort(int n);
// The COM numbers present, in increasing order: ProbeComPort of each, with
// one look at the other processes for all of them.
std::vector<int> ProbeComPorts();

// Line settings, in the codes of wintypes.h.
struct TLineSettings {
    uint32_t BaudRate = 9600;       // 9600, 19200, 38400, 57600 or 115200
    uint8_t DataBits = 8;           // 5..8
    uint8_t Parity = NOPARITY;      // NOPARITY, ODDPARITY, EVENPARITY
    uint8_t StopBits = ONESTOPBIT;  // ONESTOPBIT, TWOSTOPBITS
    bool operator==(const TLineSettings&) const = default;
};

// Port time-outs in milliseconds. A one-byte read waits at most
// ReadTotalMultiplier + ReadTotalConstant; a write of n bytes, drain
// included, at most WriteTotalMultiplier * n + WriteTotalConstant.
struct TComTimeouts {
    uint32_t ReadInterval = 0;
    uint32_t ReadTotalMultiplier = 0;
    uint32_t ReadTotalConstant = 0;
    uint32_t WriteTotalMultiplier = 0;
    uint32_t WriteTotalConstant = 0;
};

// One open serial device. Used from two threads: the owner sets it up and
// changes the line; one reader thread reads, writes and purges.
class TComDevice {
public:
    virtual ~TComDevice() = default;

    // Opens the device file for exclusive use; false when it is absent, not
    // openable, held by another open (a lock or exclusive mode, root's open
    // included), or open in another process.
    virtual bool Open(const std::string& path) = 0;
    // Releases the device (and its lock); nothing when not open.
    virtual void Close() = 0;

    virtual bool SetTimeouts(const TComTimeouts& timeouts) = 0;
    // The line settings the device has now; false when they cannot be read.
    virtual bool GetLine(TLineSettings& line) = 0;
    // Sets the line raw (binary bytes pass untouched, receiver on, modem
    // status ignored, no flow control, received parity not checked) with
    // these settings; false when the device refuses one of them.
    virtual bool SetLine(const TLineSettings& line) = 0;
    // Raises DTR and RTS; a device without modem lines is not a failure.
    virtual bool RaiseModemLines() = 0;

    // Discards both queues, received bytes not yet read included.
    virtual bool Purge() = 0;
    // Bytes received and not yet read; -1 on failure.
    virtual int BytesQueued() = 0;
    // Reads one byte, waiting until the read deadline; false on time-out,
    // failure or hang-up.
    virtual bool ReadByte(uint8_t& byte) = 0;
    // Writes the bytes and waits until they have left, within the write
    // deadline; false when not all of them went out in time.
    virtual bool Write(const uint8_t* data, size_t length) = 0;

    // A descriptor that polls readable when bytes have arrived (and reports
    // a hang-up); -1 when there is none to wait on.
    virtual int WaitFd() const = 0;
};

// The device of this machine's serial ports (termios).
std::unique_ptr<TComDevice> MakeTtyComDevice();

// What SetLine makes of a terminal's settings `t`: the line raw (as SetLine
// says) with these settings, everything else as it was. False, with `t`
// unchanged, for a rate, size, parity or stop-bit code outside the tables.
bool MakeRawLine(termios& t, const TLineSettings& line);

// Test seam: the factory behind MakeComDevice(). An empty function restores
// MakeTtyComDevice.
using TComDeviceFactory = std::function<std::unique_ptr<TComDevice>()>;
void SetComDeviceFactory(TComDeviceFactory factory);
// What TSerialPort opens: the installed factory's device.
std::unique_ptr<TComDevice> MakeComDevice();

// Test seam: the kernel call by which a device asks for its modem lines,
// ioctl(fd, request, &bits) with a TIOCM request (TIOCMBIS sets the lines in
// bits, TIOCMBIC clears them, TIOCMSET sets exactly them). While a call is
// installed, every device asks it instead and takes its answer as the
// kernel's: 0, or -1 with errno set. An empty function restores the kernel.
using TModemLineCall = std::function<int(int fd, unsigned long request, int bits)>;
void SetModemLineCall(TModemLineCall call);

}  // namespace plat
