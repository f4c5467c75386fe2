/*
 * Gives CPU times from getrusage, resident and peak memory from /proc/self/status, a peak reset
 * through clear_refs, and medians of the timings the cases collect.
 */
#include "bench/Measure.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

double CpuOf(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

long StatusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) {
            // Skips the key and its colon; the stream then skips the spaces before the number and
            // stops at the trailing kB unit.
            std::istringstream fields(line.substr(key.size() + 1));
            long kb = -1;
            fields >> kb;
            return kb;
        }
    return -1;
}

}  // namespace

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

TCpu CpuNow()
{
    return {CpuOf(RUSAGE_SELF), CpuOf(RUSAGE_THREAD)};
}

long RssKb()
{
    return StatusKb("VmRSS");
}
long PeakRssKb()
{
    return StatusKb("VmHWM");
}

bool ResetPeakRss()
{
    std::ofstream refs("/proc/self/clear_refs");
    // Writing 5 resets the peak resident size (VmHWM) to the current one; a refusal shows in the
    // stream's state after the flush.
    refs << "5";
    refs.flush();
    return bool(refs);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    // With the sorted values 1 2 3 9, mid is 2, so the median is (2+3)/2 = 2.5; with three values
    // it is the middle one.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace bench
