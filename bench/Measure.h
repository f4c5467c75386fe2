// Clocks and memory figures of the benchmark process (the tool's side).
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);

// CPU time used so far: by every thread of this process (the GUI thread and
// the reader thread; the simulated radio runs in a child process), and by
// the calling thread alone.
struct TCpu {
    double process = 0;
    double thread = 0;
};
TCpu CpuNow();

// From /proc/self/status, in KiB: resident now, and the peak since the
// process started or since ResetPeakRss().
long RssKb();
long PeakRssKb();
// Starts a new peak (clear_refs 5); false when the kernel refuses it.
bool ResetPeakRss();

double Median(std::vector<double> values);

}  // namespace bench
