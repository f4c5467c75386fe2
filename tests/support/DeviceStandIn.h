// A device stand-in beneath TSerialPort: it forwards to a real device (a
// pseudo-terminal in tests) and records what the port asks of it, so tests
// can see settings a pseudo-terminal refuses (parity, 7 bits) reach the
// device, and make the device refuse a setting. It can also hold back what
// the reader thread sees: the port becoming readable, or a write.
#pragma once
#include "platform/comport.h"
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// What the stand-ins record; shared by every stand-in one TDeviceStandIns makes.
struct TDeviceLog {
    std::mutex Mutex;
    std::vector<std::string> Calls;          // "Open", "SetLine", "Write 1040", "Close", ...
    std::vector<plat::TLineSettings> Lines;  // every SetLine asked for
    bool RefuseSetLine = false;              // answer SetLine with false

    std::vector<std::string> CallsNow();
    std::vector<plat::TLineSettings> LinesNow();
    size_t WritesNow();  // the "Write ..." calls so far

    // Reads held back (set before the reader thread starts): the thread sees
    // the port readable only after ReleaseReads(), and once it has read
    // everything there, not again until the next ReleaseReads(). Bytes that
    // arrive meanwhile wait unread in the device.
    void HoldReads();
    void ReleaseReads();

    // Writes held: a write waits, before it reaches the device, until
    // ReleaseWrites(); the writes after that pass at once.
    void HoldWrites();
    void ReleaseWrites();
    // Waits until a write is held; false after `timeout`.
    bool WaitWriteHeld(std::chrono::milliseconds timeout);

    // Used by the stand-ins.
    bool ReadsHeld();
    plat::TEvent ReadGate;  // set: the reader thread may see the port readable
    void PassWrite();       // waits while writes are held

private:
    bool readsHeld = false;
    bool writesHeld = false;
    bool writeWaiting = false;
    std::condition_variable writeChanged;
};

// Installs a device factory for its life: every device TSerialPort opens is
// a stand-in over MakeTtyComDevice(). Line settings go to the real device
// with parity none and 8 data bits, so a pseudo-terminal takes them.
class TDeviceStandIns {
public:
    TDeviceStandIns();
    ~TDeviceStandIns();  // restores the real factory
    TDeviceStandIns(const TDeviceStandIns&) = delete;
    TDeviceStandIns& operator=(const TDeviceStandIns&) = delete;

    TDeviceLog& Log() { return *log; }

private:
    std::shared_ptr<TDeviceLog> log = std::make_shared<TDeviceLog>();
};

// The modem lines of every device the layer opens, kept as a serial adapter
// keeps them, for its life: the layer's modem-line requests come here, not
// to the kernel (a pseudo-terminal would answer them with ENOTTY). Every
// device's lines start low; a request on a descriptor that is not open
// fails with EBADF, as the kernel's would.
class TModemLines {
public:
    TModemLines();
    ~TModemLines();  // restores the kernel's call
    TModemLines(const TModemLines&) = delete;
    TModemLines& operator=(const TModemLines&) = delete;

    // The lines (TIOCM_ bits) of the device file at this path (the pty
    // slave, /dev/pts/N) now.
    int Of(const std::string& device);
    // From now on every request fails with this errno (0: taken again).
    void FailWith(int error);

private:
    struct TState;
    std::shared_ptr<TState> state;
};

}  // namespace testsupport
