/*
 * Runs the simulated radio on its own thread. Run polls the master, gathers bytes into a pending
 * buffer and cuts whole requests off its head with RequestLength. Answer then checks each request,
 * applies the test's misbehaviours, records it and returns the reply that Send writes. All
 * settings and records sit behind one mutex shared with the test's thread, and WaitForRequests
 * wakes on the condition variable Answer notifies. In paced mode each request and reply takes the
 * time its bytes would need on the line.
 */
#include "tests/support/SimRadio.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The speed every request must arrive at until a baud switch is acknowledged, and always when no
// switch rate is set.
constexpr uint32_t OpeningSpeed = 19200;
// A 0x13 frame carries one block after 8 payload bytes of its own: 2 for the index, 4 for the
// total and 2 for the size, so 1032 payload bytes in all.
constexpr size_t FontBlock = 1024;
// A record holds 4 address bytes, 256 data bytes and one byte that ExpectedPage does not read.
constexpr size_t FotHeader = 36;
constexpr size_t FotRecord = 261;
// A request that has not grown for this long is taken as it is.
constexpr auto IncompleteAfter = std::chrono::milliseconds(500);

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

uint8_t Sum8(const uint8_t* data, size_t length)
{
    uint8_t sum = 0;
    // Wraps modulo 256: e.g. 0xF0 plus 0x20 gives 0x10.
    for (size_t i = 0; i < length; ++i)
        sum = uint8_t(sum + data[i]);
    return sum;
}

// How many bytes the request at the head of `pending` has; 0 when more bytes
// must come before that can be told; SIZE_MAX when it is no request.
size_t RequestLength(const Bytes& p, RequestKind& kind)
{
    if (p.empty())
        return 0;
    switch (p[0]) {
    // An A1 frame has a 5-byte head (0xA1, two command bytes, two big-endian length bytes), then
    // the payload, a 2-byte sum and an end byte: length 4 gives 12 bytes. Until both length bytes
    // are in, 0 asks for more.
    case 0xA1: kind = RequestKind::A1; return p.size() < 5 ? 0 : 8 + size_t(p[3] << 8 | p[4]);
    case 'B':
        if (p.size() < 2)
            return 0;
        // 'B' 0x00 is the baud test, 'B' plus 256 pattern bytes; 'B' 'P' needs its fourth byte,
        // 'S' or 'C', to tell BPSSET from BPSCONF.
        if (p[1] == 0x00) {
            kind = RequestKind::BaudTest;
            return 257;
        }
        if (p[1] != 'P')
            return SIZE_MAX;
        if (p.size() < 4)
            return 0;
        if (p[3] == 'S') {
            kind = RequestKind::BaudSet;
            return 7;
        }
        if (p[3] == 'C') {
            kind = RequestKind::BaudConfirm;
            return 7;
        }
        return SIZE_MAX;
    case 'H': kind = RequestKind::IdCode; return 9;
    case 0x20: kind = RequestKind::Command; return 4;
    case 'P': kind = RequestKind::Page; return 261;
    case 'E': kind = RequestKind::EndMark; return 1;
    // Any other first byte is no request; Run then drops just that byte and tries again from the
    // next.
    default: return SIZE_MAX;
    }
}

// The character BPSSET carries for a switch to `baud`; the 0 for other rates never matches a
// digit.
uint8_t ExpectedBaudDigit(uint32_t baud)
{
    switch (baud) {
    case 19200: return '1';
    case 38400: return '2';
    case 57600: return '3';
    case 115200: return '4';
    default: return 0;
    }
}

// The same choice as a binary code, sent as the one payload byte of A1 command 0x15.
uint8_t ExpectedBaudCode(uint32_t baud)
{
    switch (baud) {
    case 19200: return 1;
    case 38400: return 2;
    case 57600: return 3;
    case 115200: return 4;
    default: return 0;
    }
}

// The page packet of record k of a *.fot, by the radio's reading of it.
Bytes ExpectedPage(const Bytes& fot, size_t k)
{
    // Records follow the header back to back: record k starts at 36 + 261·k, e.g. record 2 at 558.
    const uint8_t* r = fot.data() + FotHeader + FotRecord * k;
    uint32_t address = r[0] | r[1] << 8 | r[2] << 16 | uint32_t(r[3]) << 24;
    Bytes page(261, 0);
    page[0] = 'P';
    // An address below 0xFFFF goes out as its two low bytes in file order; one above goes out as
    // byte 2 then byte 1, e.g. 0x00012345 gives 0x01, 0x23.
    if (address < 0xFFFF) {
        page[1] = r[0];
        page[2] = r[1];
    } else if (address > 0xFFFF) {
        page[1] = r[2];
        page[2] = r[1];
    }
    page[3] = 0xFF;
    std::copy(r + 4, r + 260, page.begin() + 4);
    // The 8-bit sum of the 260 bytes before it, the 'P' included.
    page[260] = Sum8(page.data(), 260);
    return page;
}

size_t PageCount(const Bytes& fot)
{
    if (fot.size() < FotHeader)
        return 0;
    size_t data = fot.size() - FotHeader;
    // A last record one byte short still counts as a page, since a record's final byte is never
    // read; e.g. 782 data bytes, 2·261 + 260, give 3 pages.
    return data / FotRecord + (data % FotRecord == FotRecord - 1 ? 1 : 0);
}

}  // namespace

SimRadio::SimRadio(TPtyPort& p) : port(p)
{
    // The thread reads from the start, so a setting applies only to requests checked after it is
    // made.
    thread = std::thread([this] { Run(); });
}

SimRadio::~SimRadio()
{
    Stop();
}

// Run sees the flag at the top of its next loop, after the request in hand is answered.
void SimRadio::Stop()
{
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    if (thread.joinable())
        thread.join();
}

void SimRadio::ExpectFont(const Bytes& image)
{
    std::lock_guard l(mutex);
    fontImage = image;
}
void SimRadio::ExpectMcu(const Bytes& fot)
{
    std::lock_guard l(mutex);
    mcuFile = fot;
}
void SimRadio::SetBaudAfterSwitch(uint32_t baud)
{
    std::lock_guard l(mutex);
    switchBaud = baud;
}
void SimRadio::StaySilentFor(size_t n)
{
    std::lock_guard l(mutex);
    silent = n;
}
void SimRadio::RefuseIdCode(bool refuse)
{
    std::lock_guard l(mutex);
    refuseId = refuse;
}
void SimRadio::SetReplyHook(ReplyHook h)
{
    std::lock_guard l(mutex);
    hook = std::move(h);
}
void SimRadio::SetReplyDelay(std::chrono::milliseconds d)
{
    std::lock_guard l(mutex);
    delay = d;
}
void SimRadio::Pace(bool on)
{
    std::lock_guard l(mutex);
    paced = on;
}
void SimRadio::HangUpAt(size_t index)
{
    std::lock_guard l(mutex);
    hangUpAt = index;
}

std::vector<Request> SimRadio::Requests() const
{
    std::lock_guard l(mutex);
    return requests;
}
size_t SimRadio::RequestCount() const
{
    std::lock_guard l(mutex);
    return requests.size();
}
std::vector<std::string> SimRadio::Problems() const
{
    std::lock_guard l(mutex);
    return problems;
}

bool SimRadio::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    // The predicate is tested under the mutex, so requests recorded before the wait began count
    // too.
    return changed.wait_for(lock, timeout, [&] { return requests.size() >= n; });
}

std::vector<uint16_t> SimRadio::FontBlockIndices() const
{
    std::lock_guard lock(mutex);
    std::vector<uint16_t> indices;
    for (const Request& r : requests) {
        const std::optional<uint16_t> index = FontBlockIndex(r);
        // A block sent twice in a row counts once, but the same index after another block counts
        // again.
        if (index && (indices.empty() || indices.back() != *index))
            indices.push_back(*index);
    }
    return indices;
}

std::optional<uint16_t> SimRadio::FontBlockIndex(const Request& r)
{
    if (r.kind != RequestKind::A1 || r.command != 0x13 || r.bytes.size() < 7)
        return std::nullopt;
    return uint16_t(r.bytes[5] << 8 | r.bytes[6]);
}

Bytes SimRadio::A1Reply(uint16_t command, const Bytes& payload)
{
    // The layout the radio parses: e.g. command 0x8015 with payload {0x02} gives A1 80 15 00 01 02
    // 00 02 A4. The sum covers the payload alone.
    Bytes frame;
    frame.reserve(8 + payload.size());
    frame.push_back(0xA1);
    frame.push_back(uint8_t(command >> 8));
    frame.push_back(uint8_t(command));
    frame.push_back(uint8_t(payload.size() >> 8));
    frame.push_back(uint8_t(payload.size()));
    uint16_t sum = 0;
    for (uint8_t b : payload) {
        frame.push_back(b);
        sum = uint16_t(sum + b);
    }
    frame.push_back(uint8_t(sum >> 8));
    frame.push_back(uint8_t(sum));
    frame.push_back(0xA4);
    return frame;
}

// Every call comes from Check, with the mutex held.
void SimRadio::Problem(std::string text)
{
    problems.push_back(std::move(text));
}

void SimRadio::Run()
{
    Bytes pending;
    // firstByte marks when the head request began, or when the last reply ended; lastByte feeds
    // the staleness test.
    Clock::time_point firstByte{}, lastByte{};
    uint32_t firstSpeed = 0;  // the line when the head request's first byte came
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stop)
                return;
        }
        // Read again on each pass, since an answer may have hung up the line.
        int fd = port.MasterFd();
        if (fd < 0) {  // hung up
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // The short poll keeps the loop checking stop and staleness while the line is quiet.
        int ready = poll(&p, 1, 20);
        if (ready > 0 && (p.revents & POLLIN)) {
            uint8_t chunk[4096];
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n > 0) {
                if (pending.empty()) {
                    firstByte = Clock::now();
                    // The speed is sampled at a request's first byte, so a switch made while the
                    // request is still arriving does not change what it is checked against.
                    firstSpeed = port.Speed();
                }
                lastByte = Clock::now();
                pending.insert(pending.end(), chunk, chunk + n);
            } else {
                // EIO while the tool has the slave closed: nobody to talk to.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else if (ready > 0) {
            // Readable without POLLIN, as on a hang-up, poll returns at once; the sleep keeps that
            // from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A head request that has not grown for over 500 ms is taken as it is, as Garbage, with
        // all pending bytes.
        bool stale = !pending.empty() && Clock::now() - lastByte > IncompleteAfter;
        while (!pending.empty()) {
            RequestKind kind = RequestKind::Garbage;
            size_t length = RequestLength(pending, kind);
            Request request;
            // Only one unknown byte is cut off at a time, so a valid request after noise is still
            // found.
            if (length == SIZE_MAX) {
                length = 1;
                kind = RequestKind::Garbage;
            } else if (length == 0 || pending.size() < length) {
                if (!stale)
                    break;
                length = pending.size();
                kind = RequestKind::Garbage;
            }
            request.kind = kind;
            request.bytes.assign(pending.begin(), pending.begin() + length);
            pending.erase(pending.begin(), pending.begin() + length);
            if (kind == RequestKind::A1)
                request.command = uint16_t(request.bytes[1] << 8 | request.bytes[2]);

            // Only the first request cut from a read uses firstSpeed; later ones read the line
            // again, after the previous reply.
            uint32_t speed = firstSpeed ? firstSpeed : port.Speed();
            firstSpeed = 0;
            bool pace;
            {
                std::lock_guard lock(mutex);
                pace = paced;
            }
            if (pace && speed > 0) {
                // The request is in only once its bytes could have crossed the wire.
                auto wire =
                    std::chrono::microseconds(uint64_t(request.bytes.size()) * 10'000'000 / speed);
                std::this_thread::sleep_until(firstByte + wire);
            }
            request.speed = speed;
            std::optional<Bytes> reply = Answer(request);
            if (port.MasterFd() < 0) {  // hung up in Answer: what is pending went with the line
                pending.clear();
                break;
            }
            if (reply && !reply->empty())
                Send(*reply, speed);
            // The next request in the buffer is timed from the end of this reply.
            firstByte = Clock::now();
        }
    }
}

std::optional<Bytes> SimRadio::Answer(Request& request)
{
    std::unique_lock lock(mutex);
    // The index the request will have in `requests`; the hook and HangUpAt refer to it.
    size_t index = requests.size();
    Check(request);

    std::optional<Bytes> reply;
    const Bytes& b = request.bytes;
    switch (request.kind) {
    case RequestKind::A1:
        if (request.command == 0x16)
            break;  // the last frame of the font job: no answer
        // 0x15 gets its baud code echoed in a 0x8015 reply; any other command gets its own number
        // with the top bit set and no payload.
        if (request.command == 0x15)
            reply = A1Reply(0x8015, {b.size() > 5 ? b[5] : uint8_t(0)});
        else
            reply = A1Reply(uint16_t(request.command | 0x8000));
        break;
    case RequestKind::BaudSet: reply = Bytes{'B'}; break;
    case RequestKind::BaudTest: reply = b; break;
    case RequestKind::BaudConfirm: reply = Bytes{'C'}; break;
    case RequestKind::IdCode: reply = Bytes{uint8_t(refuseId ? 0x45 : 0x06)}; break;
    case RequestKind::Command: reply = Bytes{0x20}; break;
    case RequestKind::Page: reply = Bytes{'P', b[1], b[2], 0xFF}; break;
    case RequestKind::EndMark: reply = Bytes{0x06}; break;
    case RequestKind::Garbage: break;
    }

    // The hook runs on a copy with the mutex released, so it may call the radio's getters without
    // deadlocking.
    if (hook) {
        ReplyHook h = hook;
        lock.unlock();
        std::optional<Bytes> custom = h(request, index);
        lock.lock();
        if (custom)
            reply = *custom;
    }
    // Silence and hang-up override any reply, the hook's included; silence counts down one request
    // at a time.
    if (silent > 0) {
        --silent;
        reply.reset();
    }
    if (hangUpAt && *hangUpAt == index) {
        reply.reset();
        port.HangUp();
    }
    // An empty reply counts as no answer, so it neither marks the request answered nor
    // acknowledges a switch.
    request.answered = reply && !reply->empty();
    // The radio moves to the chosen rate once it has acknowledged the switch.
    if (request.answered && (request.kind == RequestKind::BaudSet ||
                             (request.kind == RequestKind::A1 && request.command == 0x15)))
        baudAcknowledged = true;
    requests.push_back(request);
    changed.notify_all();
    // Slept without the mutex, so the test's thread can query the radio meanwhile.
    auto wait = delay;
    lock.unlock();
    if (wait.count() > 0)
        std::this_thread::sleep_for(wait);
    return reply;
}

SimRadio::Step SimRadio::StepOf(const Request& r)
{
    switch (r.kind) {
    case RequestKind::A1:
        switch (r.command) {
        case 0x12: return Step::Start12;
        case 0x13: return Step::Block13;
        case 0x14: return Step::Mcu14;
        case 0x15: return Step::Baud15;
        case 0x16: return Step::End16;
        case 0x17: return Step::Bt17;
        case 0x18: return Step::Bt18;
        default: return Step::None;
        }
    case RequestKind::BaudSet: return Step::BaudSet;
    case RequestKind::BaudTest: return Step::BaudTest;
    case RequestKind::BaudConfirm: return Step::BaudConfirm;
    case RequestKind::IdCode: return Step::IdCode;
    // Any third byte other than 0xC0 counts as the 0x40 command here; Check reports an unknown
    // one.
    case RequestKind::Command: return r.bytes[2] == 0xC0 ? Step::CommandC0 : Step::Command40;
    case RequestKind::Page: return Step::Page;
    case RequestKind::EndMark: return Step::EndMark;
    case RequestKind::Garbage: return Step::None;
    }
    return Step::None;
}

// Whether `step` may come right after `before`: the same request again, a
// new job, or the next request of the job's order. After 0x12 the second
// request tells the font job (0x15) from the MCU job (0x14).
bool SimRadio::Follows(Step before, Step step)
{
    // Repeats pass as resends, and 0x12 or 0x17 may come at any point; e.g. Block13 then Block13
    // passes, Block13 then Mcu14 does not.
    if (step == before || step == Step::Start12 || step == Step::Bt17)
        return true;
    switch (before) {
    case Step::Start12: return step == Step::Baud15 || step == Step::Mcu14;
    case Step::Baud15: return step == Step::Block13;
    case Step::Block13: return step == Step::End16;
    case Step::Mcu14: return step == Step::BaudSet;
    case Step::BaudSet: return step == Step::BaudTest;
    case Step::BaudTest: return step == Step::BaudConfirm;
    case Step::BaudConfirm: return step == Step::IdCode;
    case Step::IdCode: return step == Step::CommandC0;
    case Step::CommandC0: return step == Step::Command40;
    case Step::Command40: return step == Step::Page || step == Step::EndMark;
    case Step::Page: return step == Step::EndMark;
    case Step::Bt17: return step == Step::Bt18;
    default: return false;  // nothing but a new job after a job's last request
    }
}

// Runs with the mutex held.
void SimRadio::Check(const Request& r)
{
    const Bytes& b = r.bytes;
    std::string at = "request " + std::to_string(requests.size()) + ": ";
    // Only a job's opening frame resets the counters and the baud state, so each job starts at
    // block 0, page 0 and the opening speed.
    bool opening = r.kind == RequestKind::A1 && (r.command == 0x12 || r.command == 0x17);
    if (opening) {  // a new job
        baudAcknowledged = false;
        expectedBlock = 0;
        expectedPage = 0;
    }
    if (const Step step = StepOf(r); step != Step::None) {
        // lastStep moves even on a misplaced request, so one misplacement gives one problem, not
        // one for each request after it.
        if (!Follows(lastStep, step))
            Problem(at + "request out of place: " + Hex(b[0]) +
                    (r.kind == RequestKind::A1 ? " command " + Hex(r.command) : std::string()));
        lastStep = step;
    }
    // The switch rate applies only once a switch was acknowledged and a rate was set; Garbage is
    // not speed-checked.
    uint32_t wantSpeed = baudAcknowledged && switchBaud ? switchBaud : OpeningSpeed;
    if (r.kind != RequestKind::Garbage && r.speed != wantSpeed)
        Problem(at + "line at " + std::to_string(r.speed) + " baud, expected " +
                std::to_string(wantSpeed));

    switch (r.kind) {
    case RequestKind::Garbage:
        Problem(at + std::to_string(b.size()) + " bytes that form no request, first " + Hex(b[0]));
        break;
    case RequestKind::A1: {
        size_t length = b.size() - 8;
        uint16_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum = uint16_t(sum + b[5 + i]);
        if (b.back() != 0xA4)
            Problem(at + "A1 frame without its end byte");
        // A big-endian 16-bit sum of the payload only.
        if ((b[5 + length] << 8 | b[6 + length]) != sum)
            Problem(at + "A1 checksum wrong");
        if (r.command < 0x12 || r.command > 0x18)
            Problem(at + "unknown command " + Hex(r.command));
        if (r.command == 0x15) {
            if (length != 1)
                Problem(at + "0x15 without its one-byte baud code");
            else if (switchBaud && b[5] != ExpectedBaudCode(switchBaud))
                Problem(at + "baud code " + Hex(b[5]) + " for " + std::to_string(switchBaud));
        } else if (r.command != 0x13 && length != 0) {
            Problem(at + "payload on an empty command");
        }
        if (r.command == 0x16 && !fontImage.empty()) {
            // Rounded up: a 2500-byte image takes 3 blocks, so 0x16 must follow block 2.
            const size_t blocks = (fontImage.size() + FontBlock - 1) / FontBlock;
            if (size_t(expectedBlock) != blocks)
                Problem(at + "0x16 after " + std::to_string(expectedBlock) + " of " +
                        std::to_string(blocks) + " blocks");
        }
        if (r.command != 0x13)
            break;
        if (length != 1032) {
            Problem(at + "font block of " + std::to_string(length) + " bytes");
            break;
        }
        // The optional has a value here: the frame is 0x13 and its 1040 bytes exceed the 7
        // FontBlockIndex needs.
        const int index = *FontBlockIndex(r);
        uint32_t total = uint32_t(b[7]) << 24 | b[8] << 16 | b[9] << 8 | b[10];
        int size = b[11] << 8 | b[12];
        // The expected block or a resend of the one before passes, and only the expected one
        // advances; e.g. with expectedBlock 5, index 4 passes and index 6 is a problem.
        if (index != expectedBlock && index != expectedBlock - 1)
            Problem(at + "font block " + std::to_string(index) + ", expected " +
                    std::to_string(expectedBlock));
        if (index == expectedBlock)
            ++expectedBlock;
        if (size != 1024)
            Problem(at + "block size " + std::to_string(size));
        if (!fontImage.empty()) {
            if (total != fontImage.size())
                Problem(at + "total length " + std::to_string(total));
            size_t from = size_t(index) * FontBlock;
            // The last block may run past the image's end, so only bytes inside it are compared,
            // and the first difference is reported once.
            for (size_t i = 0; i < FontBlock && from + i < fontImage.size(); ++i)
                if (b[13 + i] != fontImage[from + i]) {
                    Problem(at + "block " + std::to_string(index) + " differs at byte " +
                            std::to_string(i));
                    break;
                }
        }
        break;
    }
    case RequestKind::BaudSet:
        if (Bytes(b.begin(), b.begin() + 6) != Bytes{'B', 'P', 'S', 'S', 'E', 'T'})
            Problem(at + "bad BPSSET");
        if (switchBaud && b[6] != ExpectedBaudDigit(switchBaud))
            Problem(at + "baud digit " + Hex(b[6]));
        break;
    case RequestKind::BaudTest:
        // The pattern is the byte values 0 to 255 in order after the 'B'.
        for (int i = 0; i < 256; ++i)
            if (b[1 + i] != i) {
                Problem(at + "baud test pattern wrong at " + std::to_string(i));
                break;
            }
        break;
    case RequestKind::BaudConfirm:
        if (b != Bytes{'B', 'P', 'S', 'C', 'O', 'N', 'F'})
            Problem(at + "bad BPSCONF");
        break;
    case RequestKind::IdCode:
        // The seven ID bytes must equal the file's bytes 29 to 35; the ninth byte is the 8-bit sum
        // of the first eight, 'H' included.
        if (mcuFile && !std::equal(b.begin() + 1, b.begin() + 8, mcuFile->begin() + 29))
            Problem(at + "ID code differs from the file's header");
        if (b[8] != Sum8(b.data(), 8))
            Problem(at + "ID code sum wrong");
        break;
    case RequestKind::Command:
        if (b != Bytes{0x20, 0x00, 0xC0, 0xD0} && b != Bytes{0x20, 0x00, 0x40, 0xD0})
            Problem(at + "unknown four-byte command");
        break;
    case RequestKind::Page: {
        if (!mcuFile)
            break;
        size_t count = PageCount(*mcuFile);
        // A page must match the next record, which advances the count, or repeat the one before;
        // e.g. with expectedPage 3, record 3 moves to 4 and record 2 passes as a resend.
        int page = expectedPage;
        if (size_t(page) < count && b == ExpectedPage(*mcuFile, page)) {
            ++expectedPage;
        } else if (page > 0 && b == ExpectedPage(*mcuFile, page - 1)) {
            // a resend of the page before
        } else {
            Problem(at + "page differs from record " + std::to_string(page) + " of the file");
        }
        break;
    }
    case RequestKind::EndMark:
        if (mcuFile && size_t(expectedPage) != PageCount(*mcuFile))
            Problem(at + "end mark after " + std::to_string(expectedPage) + " of " +
                    std::to_string(PageCount(*mcuFile)) + " pages");
        break;
    }
}

void SimRadio::Send(const Bytes& bytes, uint32_t speed)
{
    bool pace;
    {
        std::lock_guard lock(mutex);
        pace = paced;
    }
    // Unpaced or at an unknown speed, the whole reply goes in one write.
    if (!pace || speed == 0) {
        port.Write(bytes);
        return;
    }
    // No faster than the line: 10 bits a byte.
    constexpr size_t Chunk = 16;
    auto start = Clock::now();
    for (size_t sent = 0; sent < bytes.size();) {
        size_t n = std::min(Chunk, bytes.size() - sent);
        // Each 16-byte chunk waits until the line could have carried everything up to its end: at
        // 9600 baud the first waits about 16 667 µs.
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(uint64_t(sent + n) * 10'000'000 / speed));
        port.Write(bytes.data() + sent, n);
        sent += n;
    }
}

}  // namespace testsupport
