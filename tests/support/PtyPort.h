// Pseudo-terminal stand-ins for serial ports, for tests and benchmarks.
//
// TDeviceDir makes a device folder of the test's own and points
// QUINTARELM_DEVICE_DIR at it; TPtyPort opens a pseudo-terminal pair and
// links its slave into that folder under the table name of a COM number
// (COM3 -> ttyS2, COM12 -> ttyS11, COM17 -> ttyUSB0), so the tool opens the
// slave as that port while the test holds the master: the far end.
//
// Facts of pseudo-terminals on Linux that tests rely on:
// - tcgetattr on the master reports the slave's settings (the kernel
//   answers a master's termios requests from the slave), so Line() shows
//   what the tool set, without opening the slave (which the tool holds).
// - Baud rates are stored but not applied: bytes pass at once.
// - There are no modem lines (TIOCMBIS answers ENOTTY), and parity or 7-bit
//   settings are refused (EINVAL).
// - TPtyPort keeps a slave descriptor of its own, opened before the tool's
//   (so the tool's exclusive open does not shut it out); it never reads from
//   it, only looks at the tool's unread input (WaitToolInput). Because of it
//   the master never reads EIO when the tool closes the slave: bytes the tool
//   wrote stay readable at the master after the tool closed. A purge by the tool discards
//   bytes it wrote that the master has not read yet, so a far end should
//   read a request before the next one is sent.
// - Until the tool opens the port, the line has the kernel's defaults
//   (canonical mode, echo): bytes the far end sends before that are echoed.
// - Closing the master (HangUp) hangs up the slave: POLLHUP, reads give EIO.
#pragma once
#include "tests/support/TempFolder.h"

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class TDeviceDir {
public:
    TDeviceDir();   // a temporary folder of its own; sets QUINTARELM_DEVICE_DIR
    ~TDeviceDir();  // restores the variable, removes the folder and its links
    TDeviceDir(const TDeviceDir&) = delete;
    TDeviceDir& operator=(const TDeviceDir&) = delete;

    const std::string& Path() const { return path; }
    // Where COM n lives in this folder.
    std::string ComPath(int comNumber) const;

private:
    TTempFolder folder{"quintarelm-dev"};
    std::string path = folder.Path().string();
    std::string oldValue;
    bool hadValue = false;
};

class TPtyPort {
public:
    // Opens a pair and links the slave as COM `comNumber` in `dir`.
    TPtyPort(const TDeviceDir& dir, int comNumber);
    ~TPtyPort();  // closes the master, removes the link
    TPtyPort(const TPtyPort&) = delete;
    TPtyPort& operator=(const TPtyPort&) = delete;

    int ComNumber() const { return com; }
    const std::string& SlavePath() const { return slave; }  // /dev/pts/N
    int MasterFd() const { return master; }

    // Makes or removes the link in the device folder (the port arrives or goes).
    void Link();
    void Unlink();

    // Reads until `n` bytes have come or `timeout` has passed; returns what came.
    std::vector<uint8_t> ReadExactly(size_t n, std::chrono::milliseconds timeout);
    // Bytes waiting at the master now.
    size_t Available() const;
    // Waits until at least `n` bytes sent by the far end wait unread on the
    // tool's side; false on time-out.
    bool WaitToolInput(size_t n, std::chrono::milliseconds timeout) const;
    // Writes all the bytes (as the far end sending to the tool).
    bool Write(const std::vector<uint8_t>& bytes);
    bool Write(const void* data, size_t length);

    // The line as the tool set it.
    termios Line() const;
    uint32_t Speed() const;  // in baud; 0 when unknown
    // No echo, canonical mode, signals, CR/LF translation, output processing
    // or flow control; receiver on, modem status ignored.
    bool IsRaw() const;

    // Whether the tool's side is in exclusive mode (TIOCEXCL): no further
    // open of it is allowed, but by root.
    bool Exclusive() const;

    // Sets the line from the far end (the kernel keeps only what a
    // pseudo-terminal takes: 8 data bits, no parity).
    void SetLine(const termios& t);

    // Closes the slave descriptor of our own, so that a tool in another
    // process can take the port (while we hold it, it is open elsewhere for
    // that tool). Call it before such a tool starts; a child forked from us
    // calls it to drop its copy. Exclusive() and WaitToolInput() need the
    // descriptor, and while no one has the slave open the master reads EIO.
    // Only closes a descriptor, so it is safe in a forked child.
    void ReleaseToolSide();

    // Closes the master: the tool's side hangs up.
    void HangUp();

private:
    std::string link;
    std::string slave;
    int com;
    int master = -1;
    int toolSide = -1;  // our own slave descriptor, see above
};

}  // namespace testsupport
