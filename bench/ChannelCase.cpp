// The channel alone, unpaced: bytes from the far end through TSerialPort
// into the window's OnPortByte, and a 1040-byte write to the far end.
#include "app/BaudRates.h"
#include "app/Globals.h"
#include "app/JobFrame.h"
#include "app/Main.h"
#include "bench/Bench.h"
#include "bench/Loop.h"
#include "bench/Measure.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace bench {

namespace {

// The fastest line of the table, at 10 bits a byte; the target is ten times it.
constexpr uint32_t FastestBaud = BaudRates[BaudRateCount - 1];
constexpr double FastestByteRate = FastestBaud / 10.0;
constexpr double ByteRateTarget = 10 * FastestByteRate;
// Longer than any wait that works takes, on a busy machine too: a hang.
constexpr std::chrono::seconds HangLimit{60};

// Stands between the reader thread and the main window: counts the bytes
// and hands each message on to the window's own WndProc (and so through
// Dispatch to OnPortByte), emptying the receive buffer when it is full.
class TCountingRelay : public TWindow {
public:
    void WndProc(TMessage& message) override
    {
        if (message.Msg == WM_PORT_BYTE)
            ++Count;
        if (RxCount >= RxBufferSize)
            RxCount = 0;
        Form1->WndProc(message);
        Poke();
    }
    size_t Count = 0;
};

bool OpenWithJobSettings(HWND owner)
{
    return SerialPort.Open(owner, 3, JobBaudRate, JobParity, JobDataBits, JobStopBits, JobEventMask,
                           JobBufferSize);
}

// Lets the reader thread take its start (it discards what came before it):
// a byte now and then until one arrives. The limit only tells a hang, on a
// busy machine too.
bool WaitReaderServing(TBench& bench, TCountingRelay& relay)
{
    const auto deadline = Clock::now() + HangLimit;
    while (Clock::now() < deadline) {
        bench.com3.Write(Bytes{0x55});
        if (RunLoopUntil([&] { return relay.Count > 0; }, std::chrono::milliseconds(20)))
            return true;
    }
    return false;
}

void BytesIn(TBench& bench)
{
    TRow row;
    row.name = "channel in, unpaced";
    row.target = ">=10 x bytes of " + std::to_string(FastestBaud) + " Bd";
    TCountingRelay relay;
    const size_t total = bench.BySize<size_t>(1024 * 1024, 64 * 1024, 4096);
    if (!OpenWithJobSettings(relay.Handle())) {
        bench.AddFailed(row, "COM3 does not open");
        return;
    }
    SerialPort.StartThread();
    const bool serving = WaitReaderServing(bench, relay);
    // Let a few stray bytes of the start-up drain before counting.
    RunLoopUntil([] { return false; }, std::chrono::milliseconds(20));
    relay.Count = 0;

    const Bytes data = Pattern(total, 0xC4A7);
    const TCpu cpu0 = CpuNow();
    const auto t0 = Clock::now();
    std::thread farEnd([&] {
        constexpr size_t Chunk = 4096;
        for (size_t at = 0; at < data.size(); at += Chunk)
            bench.com3.Write(data.data() + at, std::min(Chunk, data.size() - at));
    });
    const bool all =
        serving && RunLoopUntil([&] { return relay.Count >= total; }, std::chrono::seconds(120));
    const auto t1 = Clock::now();
    const TCpu cpu1 = CpuNow();
    farEnd.join();
    SerialPort.Close();

    const double wall = Seconds(t1 - t0);
    const double rate = double(relay.Count) / wall;
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.0f B/s", rate);
    row.figure = figure;
    row.cpuPercent = 100 * (cpu1.process - cpu0.process) / wall;
    row.met = all && rate >= ByteRateTarget;
    char note[160];
    std::snprintf(note, sizeof note,
                  "%zu bytes in %.2f s, %.1f x the byte rate of %u baud; %.2f us CPU a byte",
                  relay.Count, wall, rate / FastestByteRate, unsigned(FastestBaud),
                  1e6 * (cpu1.process - cpu0.process) / relay.Count);
    row.note = all ? note
                   : "FAILED: " + std::to_string(relay.Count) + " of " + std::to_string(total) +
                         " bytes arrived";
    bench.failed |= !all;
    bench.rows.push_back(row);
}

void WriteOut(TBench& bench)
{
    TRow row;
    row.name = "channel 1040-byte write";
    const int runs = bench.BySize(50, 10, 3);
    if (!OpenWithJobSettings(Form1->Handle())) {
        bench.AddFailed(row, "COM3 does not open");
        return;
    }
    SerialPort.StartThread();
    const Bytes frame = Pattern(1040, 0x1040);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        SerialPort.Send(frame.data(), uint16_t(frame.size()));
        const Bytes got = bench.com3.ReadExactly(frame.size(), HangLimit);
        const auto t1 = Clock::now();
        if (got != frame) {
            row.note = "FAILED: write " + std::to_string(i) + " arrived as " +
                       std::to_string(got.size()) + " bytes";
            bench.failed = true;
            break;
        }
        times.push_back(1000 * Seconds(t1 - t0));
    }
    SerialPort.Close();
    if (!times.empty()) {
        char figure[64];
        std::snprintf(figure, sizeof figure, "%.3f ms median", Median(times));
        row.figure = figure;
        char note[96];
        std::snprintf(note, sizeof note, "%zu writes, slowest %.3f ms", times.size(),
                      *std::max_element(times.begin(), times.end()));
        if (row.note.empty())
            row.note = note;
    }
    bench.rows.push_back(row);
}

}  // namespace

void RunChannelCases(TBench& bench)
{
    std::fprintf(stderr, "channel...\n");
    BytesIn(bench);
    WriteOut(bench);
}

}  // namespace bench
