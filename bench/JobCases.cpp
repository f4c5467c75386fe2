// The paced jobs (time against the wire, CPU) and the memory of the font job.
#include "bench/Bench.h"
#include "bench/Jobs.h"
#include "bench/Measure.h"

#include <cstdio>

namespace bench {

namespace {

constexpr double RatioTarget = 1.05;
constexpr double CpuTarget = 5.0;       // per cent of wall time
constexpr double PeakRssTarget = 80.0;  // MB
constexpr double GrowthTarget = 1.0;    // MB over ten jobs after a first

double Mb(long kb)
{
    return double(kb) * 1024 / 1e6;
}

std::string Kib(size_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    return std::to_string(bytes / 1024) + " KiB";
}

TRow JobRow(TBench& bench, const std::string& name, const TJobRun& run)
{
    TRow row;
    row.name = name;
    row.job = true;
    row.paced = true;
    row.jobTime = run.wall;
    row.wire = run.radio.wire;
    row.floor = run.radio.floor;
    row.bound = run.radio.bound;
    row.cpuPercent = run.wall > 0 ? 100 * run.cpu / run.wall : -1;
    row.peakRssMb = Mb(PeakRssKb());
    char split[96];
    std::snprintf(split, sizeof split, "CPU %.2f %% GUI thread, %.2f %% the rest; %zu requests",
                  100 * run.guiCpu / run.wall, 100 * (run.cpu - run.guiCpu) / run.wall,
                  run.radio.requests);
    row.note = run.succeeded ? split : "FAILED: " + run.trouble;
    if (!run.succeeded) {
        bench.failed = true;
        row.met = false;
    }
    return row;
}

bool RatioMet(const TRow& row)
{
    return row.wire + row.floor > 0 && row.jobTime / (row.wire + row.floor) <= RatioTarget;
}

// Against what the timers allow at best. The MCU job's checker ticks at fixed
// offsets from each send and misses a page reply by a little at 57600 baud,
// so wire + floor is out of that job's reach (bench/README.md).
bool BoundMet(const TRow& row)
{
    return row.bound > 0 && row.jobTime / row.bound <= RatioTarget;
}

}  // namespace

void RunJobCases(TBench& bench)
{
    const size_t fontSize = bench.BySize<size_t>(256 * 1024, 16 * 1024, 1024);
    const Bytes pack = Pattern(fontSize, 0x50414b);
    for (int baudIndex = 0; baudIndex < 3; ++baudIndex) {
        const uint32_t baud = BaudOfIndex(baudIndex);
        std::fprintf(stderr, "font job, %s at %u baud...\n", Kib(fontSize).c_str(), baud);
        const TJobRun run = RunFontJob(bench, pack, baudIndex, true);
        TRow row = JobRow(bench, "font " + Kib(fontSize) + " @" + std::to_string(baud), run);
        if (run.succeeded) {
            const bool cpuMet = row.cpuPercent <= CpuTarget;
            if (baud == 57600) {
                row.target = "job/(w+f)<=1.05, CPU<=5%";
                row.met = RatioMet(row) && cpuMet;
            } else {
                row.target = "CPU<=5%";
                row.met = cpuMet;
            }
        }
        bench.rows.push_back(row);
    }

    // A *.fot of at most 128 KiB holds 502 page records.
    const size_t pages = bench.BySize<size_t>(502, 63, 2);
    const Bytes fot = MakeFot(pages);
    const int mcuBaudIndex = 2;
    const uint32_t mcuBaud = BaudOfIndex(mcuBaudIndex);
    std::fprintf(stderr, "MCU job, %zu pages at %u baud...\n", pages, mcuBaud);
    const TJobRun run = RunMcuJob(bench, fot, mcuBaudIndex, true);
    TRow row = JobRow(bench, "mcu " + Kib(fot.size()) + " @" + std::to_string(mcuBaud), run);
    if (run.succeeded) {
        row.target = "job/bound<=1.05";
        row.met = BoundMet(row);
    }
    bench.rows.push_back(row);
}

void RunMemoryCases(TBench& bench)
{
    // Memory does not depend on the pace: the radio answers at once here.
    Bytes pack = Pattern(bench.BySize<size_t>(1024 * 1024, 1024 * 1024, 1024), 0x4d454d);
    std::fprintf(stderr, "font job, %s, unpaced...\n", Kib(pack.size()).c_str());
    const bool reset = ResetPeakRss();
    const TJobRun first = RunFontJob(bench, pack, 2, false);
    TRow peak;
    peak.name = "font " + Kib(pack.size()) + " unpaced";
    peak.job = true;
    peak.jobTime = first.wall;
    peak.cpuPercent = first.wall > 0 ? 100 * first.cpu / first.wall : -1;
    peak.peakRssMb = Mb(PeakRssKb());
    peak.target = "peak RSS<=80 MB";
    peak.met = first.succeeded && peak.peakRssMb <= PeakRssTarget;
    peak.note = first.succeeded
                    ? (reset ? "peak since the job's start" : "peak since the process start")
                    : "FAILED: " + first.trouble;
    bench.failed |= !first.succeeded;
    bench.rows.push_back(peak);

    // Ten jobs measured from after a first one: the second load of the run
    // raises resident memory once (glibc keeps the freed staging copy for
    // the next load, bench/README.md), a step and not growth.
    const int jobs = bench.BySize(10, 10, 2);
    const size_t size = bench.BySize<size_t>(1024 * 1024, 64 * 1024, 1024);
    // One buffer for every file, made before the baseline: the benchmark's
    // own memory should not count.
    pack.resize(size);
    long rssBefore = 0, peakBefore = 0;
    double wall = 0;
    bool all = true;
    std::string trouble;
    for (int i = 0; i <= jobs; ++i) {
        if (i == 0)
            std::fprintf(stderr, "font job, %s, unpaced, the baseline...\n", Kib(size).c_str());
        else
            std::fprintf(stderr, "font job %d of %d after it...\n", i, jobs);
        FillPattern(pack, 0x100 + uint32_t(i));
        const TJobRun run = RunFontJob(bench, pack, 2, false);
        std::fprintf(stderr, "  RSS %.2f MB, peak %.2f MB\n", Mb(RssKb()), Mb(PeakRssKb()));
        if (i == 0) {
            rssBefore = RssKb();
            peakBefore = PeakRssKb();
        } else {
            wall += run.wall;
        }
        if (!run.succeeded) {
            all = false;
            trouble = "FAILED: " + run.trouble;
        }
    }
    const double rssGrowth = Mb(RssKb() - rssBefore), peakGrowth = Mb(PeakRssKb() - peakBefore);
    TRow growth;
    growth.name = std::to_string(jobs) + " x font " + Kib(size) + " unpaced";
    growth.job = true;
    growth.jobTime = wall;
    growth.peakRssMb = Mb(PeakRssKb());
    char figure[64];
    std::snprintf(figure, sizeof figure, "peak %+.2f MB", peakGrowth);
    growth.figure = figure;
    growth.target = "peak growth<=1 MB";
    growth.met = all && peakGrowth <= GrowthTarget;
    char note[160];
    std::snprintf(note, sizeof note,
                  "resident %+.2f MB from after a first job to after %d more (%.2f -> %.2f MB)",
                  rssGrowth, jobs, Mb(rssBefore), Mb(RssKb()));
    growth.note = note;
    if (!all) {
        growth.note = trouble;
        bench.failed = true;
    }
    bench.rows.push_back(growth);
}

}  // namespace bench
