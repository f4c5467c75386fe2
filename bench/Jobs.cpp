/*
 * Drives upgrade jobs through the real window as a user would: it writes the input file, makes the
 * next file dialog return it, selects COM3 and a baud rate, clicks the job's button and runs the
 * event loop until any message is shown. Run brackets that click with wall-clock and CPU readings,
 * and brackets the whole job with bench.radio.Begin and End, whose statistics it keeps. A job
 * succeeds only if it ended within its limit, the success message is among those shown, and the
 * radio counted no problems. Pattern and FillPattern make repeatable bytes from a seed, and
 * WriteFile and WriteScrambled put files under bench.files.
 */
#include "bench/Jobs.h"

#include "app/BaudRates.h"
#include "app/Globals.h"
#include "app/Main.h"
#include "app/Messages.h"
#include "app/UpgradeFiles.h"
#include "bench/Loop.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace bench {

namespace {

// A *.fot is this header followed by fixed-size page records; for example 502 pages give 36 + 502
// * 261 = 131058 bytes, within 128 KiB.
constexpr size_t FotHeader = 36;
constexpr size_t FotRecord = 261;

bool SelectCom3()
{
    const std::vector<String> items = Form1->ComboBox1->Items();
    const auto it = std::find(items.begin(), items.end(), "COM3");
    if (it == items.end())
        return false;
    Form1->ComboBox1->SetItemIndex(int(it - items.begin()));
    return true;
}

// Chooses the file in the next file dialog, as a person would.
void Choose(const std::string& path, TButton* chooser)
{
    // The lambda ignores the dialog and returns the path; it is installed just for this click and
    // replaced by an empty chooser right after.
    SetFileChooser([path](const TOpenDialog&) -> std::optional<String> { return path; });
    chooser->Click();
    SetFileChooser({});
}

bool Shown(const TBench& bench, MessageId id)
{
    // Compares texts, so a match anywhere among the shown messages counts, not only the first.
    const String text = MessageOf(id).text;
    return std::any_of(bench.shown.begin(), bench.shown.end(),
                       [&](const TShownMessage& m) { return m.Text == text; });
}

// Clicks "Flash" and runs the event loop until the job shows its end.
TJobRun Run(TBench& bench, TButton* flash, const TRadioJob& job, std::chrono::seconds limit)
{
    TJobRun run;
    // Refreshing first makes COM3 appear in the list before it is searched for.
    ListPortsAfresh();
    if (!SelectCom3()) {
        run.trouble = "COM3 is not in the port list";
        return run;
    }
    if (!bench.radio.Begin(job)) {
        run.trouble = "the radio's process does not answer";
        return run;
    }
    // Cleared so that the loop's condition sees only this job's messages; any message stops the
    // loop, success or failure.
    bench.shown.clear();
    const TCpu cpu0 = CpuNow();
    const auto t0 = Clock::now();
    flash->Click();
    const bool ended = RunLoopUntil([&] { return !bench.shown.empty(); }, limit);
    const auto t1 = Clock::now();
    const TCpu cpu1 = CpuNow();
    // End is called whether or not the loop ended in time, pairing the Begin above.
    run.radio = bench.radio.End();
    run.wall = Seconds(t1 - t0);
    run.cpu = cpu1.process - cpu0.process;
    run.guiCpu = cpu1.thread - cpu0.thread;
    if (!ended)
        run.trouble = "no end within " + std::to_string(limit.count()) + " s";
    else if (!Shown(bench, MessageId::UpgradeSuccess))
        run.trouble = "ended with \"" + bench.shown.front().Text + "\"";
    else if (run.radio.problems > 0)
        run.trouble =
            std::to_string(run.radio.problems) + " problems, first: " + run.radio.firstProblem;
    run.succeeded = run.trouble.empty();
    // On failure the port is closed so the next job starts from a closed port.
    if (!run.succeeded)
        SerialPort.Close();
    return run;
}

std::chrono::seconds Limit(size_t bytes, uint32_t baud, size_t requests, double perRequest)
{
    // Ten bits per byte on the wire plus an allowance per request, doubled, plus 30 s: 256 KiB at
    // 57600 baud in 256 blocks gives 45.5 + 7.7 = 53.2 s, so 106 + 30 = 136 s.
    const double expected = double(bytes) * 10 / baud + double(requests) * perRequest;
    return std::chrono::seconds(int(expected * 2) + 30);
}

}  // namespace

void DeliverNotices()
{
    Form1->DeliverDeviceChanges();
}

void ListPortsAfresh()
{
    DeliverNotices();
    Form1->RefreshPortList();
}

std::string JoinedNames(const std::vector<String>& names)
{
    std::string text;
    for (const String& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "nothing" : text;
}

void KillAndReap(const std::vector<pid_t>& children)
{
    // Every child is killed before any is waited for, so they die together; a wait interrupted by
    // a signal is retried.
    for (const pid_t pid : children)
        kill(pid, SIGKILL);
    for (const pid_t pid : children)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

std::vector<double> TimeRefreshes(int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        Form1->RefreshPortList();
        times.push_back(1000 * Seconds(Clock::now() - t0));
    }
    return times;
}

// The rate of item baudIndex of the baud list.
uint32_t BaudOfIndex(int baudIndex)
{
    return BaudRates[baudIndex];
}

TJobRun RunFontJob(TBench& bench, const Bytes& pack, int baudIndex, bool paced)
{
    TRadioJob job;
    job.paced = paced;
    job.baud = BaudOfIndex(baudIndex);
    job.fontImage = WriteScrambled(bench, "expected.bin", pack);
    job.senderMs = 8;
    job.checkerMs = 10;
    Choose(WriteFile(bench, "font.pack", pack), Form1->Button6);
    // The window's loaded length must equal the pack's size, otherwise the choice did not take.
    if (FontFileLength != pack.size()) {
        TJobRun refused;
        refused.trouble = "the *.pack was not loaded";
        return refused;
    }
    Form1->ComboBox3->SetItemIndex(baudIndex);
    // Rounded up to whole 1024-byte blocks: 1025 bytes give 2.
    const size_t blocks = (pack.size() + 1023) / 1024;
    return Run(bench, Form1->Button1, job, Limit(pack.size(), job.baud, blocks, 0.03));
}

TJobRun RunMcuJob(TBench& bench, const Bytes& fot, int baudIndex, bool paced)
{
    TRadioJob job;
    job.paced = paced;
    job.baud = BaudOfIndex(baudIndex);
    job.fotFile = WriteFile(bench, "expected.fot", fot);
    job.senderMs = 25;
    job.checkerMs = 15;
    Choose(WriteFile(bench, "mcu.fot", fot), Form1->Button5);
    // McuDataLength counts the bytes after the header.
    if (McuDataLength + FotHeader != fot.size()) {
        TJobRun refused;
        refused.trouble = "the *.fot was not loaded";
        return refused;
    }
    Form1->ComboBox3->SetItemIndex(baudIndex);
    const size_t pages = (fot.size() - FotHeader) / FotRecord;
    return Run(bench, Form1->Button2, job, Limit(fot.size(), job.baud, pages + 8, 0.06));
}

Bytes MakeFot(size_t pages)
{
    Bytes fot = Pattern(FotHeader + pages * FotRecord, 0x464f54);
    for (size_t k = 0; k < pages; ++k) {
        // Addresses below 0xFFFF, in steps of a page.
        const uint32_t address = uint32_t(k * 256) & 0xFF00;
        uint8_t* record = fot.data() + FotHeader + k * FotRecord;
        record[0] = uint8_t(address);
        record[1] = uint8_t(address >> 8);
        record[2] = record[3] = 0;
    }
    return fot;
}

Bytes Pattern(size_t length, uint32_t seed)
{
    Bytes bytes(length);
    FillPattern(bytes, seed);
    return bytes;
}

void FillPattern(Bytes& bytes, uint32_t seed)
{
    // An xorshift generator; or-ing in 1 keeps the state nonzero, since a zero state would stay
    // zero and give only zero bytes.
    uint32_t x = seed | 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
}

std::string WriteFile(const TBench& bench, const std::string& name, const Bytes& content)
{
    const std::string path = bench.files + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned; a failed write is not reported.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    return path;
}

// Scrambles in small chunks: the benchmark should hold no second image of
// its own while it measures the tool's memory.
std::string WriteScrambled(const TBench& bench, const std::string& name, const Bytes& content)
{
    const std::string path = bench.files + "/" + name;
    std::ofstream out(path, std::ios::binary);
    uint8_t chunk[4096];
    for (size_t at = 0; at < content.size(); at += sizeof chunk) {
        // The last chunk may be shorter than 4096 bytes.
        const size_t n = std::min(sizeof chunk, content.size() - at);
        std::copy_n(content.begin() + std::ptrdiff_t(at), n, chunk);
        // Chunks start at multiples of 256, so the table lines up.
        ScrambleBuffer(chunk, uint32_t(n));
        out.write(reinterpret_cast<const char*>(chunk), std::streamsize(n));
    }
    return path;
}

}  // namespace bench
