// The simulated radio: the far end of a pseudo-terminal that the tool opens as
// its COM port.
//
// A thread reads each request whole (A1 frames, and the raw packets of the MCU
// upgrade), records it with the line speed the tool had set when it came,
// checks it, and answers as a radio does. Checks that fail are collected in
// Problems(); a test expects that list to be empty. Besides each request's
// bytes the radio checks its place: every job's requests come in the job's
// order (a request may be sent again; 0x12 or 0x17 starts a new job), and
// frame 0x16 only after the last block of the expected image. Misbehaviours: stay silent
// for some requests, answer with bytes of the test's choosing, answer late,
// add noise, hang up.
//
// The radio knows nothing of the tool's code: it parses and checks the bytes
// by its own reading of the protocol, so a fault in the tool's builders shows.
#pragma once
#include "tests/support/PtyPort.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

enum class RequestKind {
    A1,           // framed request; `command` holds its command
    BaudSet,      // "BPSSET" + digit
    BaudTest,     // 'B' + 0x00..0xFF
    BaudConfirm,  // "BPSCONF"
    IdCode,       // 'H' + 7 ID bytes + sum
    Command,      // 20 00 C0 D0 or 20 00 40 D0
    Page,         // 'P' + 2 address bytes + FF + 256 data + sum
    EndMark,      // 'E'
    Garbage,      // bytes that form no request
};

struct Request {
    RequestKind kind = RequestKind::Garbage;
    uint16_t command = 0;  // A1 only
    Bytes bytes;
    uint32_t speed = 0;  // the line speed when the request had come
    bool answered = false;
};

// What a reply hook returns: nullopt = the radio's own answer; an empty
// vector = no answer; other bytes = send them instead.
using ReplyHook = std::function<std::optional<Bytes>(const Request&, size_t index)>;

class SimRadio {
public:
    explicit SimRadio(TPtyPort& port);
    ~SimRadio();
    SimRadio(const SimRadio&) = delete;
    SimRadio& operator=(const SimRadio&) = delete;

    // What the radio expects; set before the job starts.
    void ExpectFont(const Bytes& scrambledFile);  // the image the tool must send
    void ExpectMcu(const Bytes& fotFile);         // the whole *.fot as stored
    void SetBaudAfterSwitch(uint32_t baud);       // the rate chosen in the tool

    // Misbehaviours.
    void StaySilentFor(size_t requests);    // the next n requests get no answer
    void RefuseIdCode(bool refuse = true);  // answer 0x45 to the ID code
    void SetReplyHook(ReplyHook hook);
    void SetReplyDelay(std::chrono::milliseconds delay);
    void Pace(bool paced = true);        // send no faster than the line allows
    void HangUpAt(size_t requestIndex);  // hang up instead of answering it

    // What happened.
    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    std::vector<std::string> Problems() const;
    // Waits until at least n requests have come (true) or the timeout passed.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
    // Font blocks received in order, each index once (resends folded).
    std::vector<uint16_t> FontBlockIndices() const;

    void Stop();

    // The radio's own answer to a request (no misbehaviour), for tests that
    // build replies by hand.
    static Bytes A1Reply(uint16_t command, const Bytes& payload = {});
    // The block index that a font data frame (0x13) carries; nullopt for any
    // other request.
    static std::optional<uint16_t> FontBlockIndex(const Request& request);

private:
    void Run();
    std::optional<Request> TakeRequest(Bytes& pending);
    std::optional<Bytes> Answer(Request& request);
    void Check(const Request& request);
    void Problem(std::string text);
    void Send(const Bytes& bytes, uint32_t speed);

    TPtyPort& port;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Request> requests;
    std::vector<std::string> problems;
    Bytes fontImage;
    std::optional<Bytes> mcuFile;
    uint32_t switchBaud = 0;
    size_t silent = 0;
    bool refuseId = false;
    ReplyHook hook;
    std::chrono::milliseconds delay{0};
    bool paced = false;
    std::optional<size_t> hangUpAt;
    // Protocol progress, as the radio sees it.
    enum class Step {
        None,
        Start12,
        Baud15,
        Block13,
        End16,  // font job
        Mcu14,
        BaudSet,
        BaudTest,
        BaudConfirm,
        IdCode,
        CommandC0,
        Command40,  // MCU job
        Page,
        EndMark,
        Bt17,
        Bt18,  // Bluetooth job
    };
    static Step StepOf(const Request& request);
    static bool Follows(Step before, Step step);
    Step lastStep = Step::None;
    bool baudAcknowledged = false;
    int expectedBlock = 0;
    int expectedPage = 0;
    bool stop = false;
    std::thread thread;
};

}  // namespace testsupport
