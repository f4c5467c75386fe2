/*
 * Prints the benchmark's rows as a fixed-width table with their notes below it, and builds a
 * one-line description of the machine. Job columns fill only for job rows, the wire-based columns
 * only for paced ones, and each ratio shows "-" where its denominator is not positive.
 */
#include "bench/Table.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace bench {

namespace {

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Ratio(double num, double den)
{
    // A zero denominator prints "-" rather than inf; 12.3 s of job over 10 s of wire prints 1.230.
    return den > 0 ? Fixed(num / den, 3) : "-";
}

}  // namespace

void PrintTable(const std::vector<TRow>& rows, FILE* out)
{
    int width = 40;  // of the first column: the longest name
    for (const TRow& r : rows)
        width = std::max(width, int(r.name.size()));
    // The header and the rows share one format, so the columns line up; the name column widens to
    // the longest name, 40 at least.
    std::fprintf(out, "%-*s %8s %8s %7s %8s %9s %9s %6s %7s  %-22s %-26s %s\n", width, "case",
                 "job s", "wire s", "floor s", "job/wire", "job/(w+f)", "job/bound", "CPU %",
                 "RSS MB", "figure", "target", "met");
    for (const TRow& r : rows) {
        // Wire, floor and bound come from the radio's accounting only for paced jobs, so other job
        // rows show just the job time.
        const bool timed = r.job && r.paced;
        std::fprintf(
            out, "%-*s %8s %8s %7s %8s %9s %9s %6s %7s  %-22s %-26s %s\n", width, r.name.c_str(),
            r.job ? Fixed(r.jobTime, 2).c_str() : "-", timed ? Fixed(r.wire, 2).c_str() : "-",
            timed ? Fixed(r.floor, 2).c_str() : "-", timed ? Ratio(r.jobTime, r.wire).c_str() : "-",
            timed ? Ratio(r.jobTime, r.wire + r.floor).c_str() : "-",
            timed ? Ratio(r.jobTime, r.bound).c_str() : "-",
            r.cpuPercent >= 0 ? Fixed(r.cpuPercent, 2).c_str() : "-",
            r.peakRssMb >= 0 ? Fixed(r.peakRssMb, 1).c_str() : "-",
            r.figure.empty() ? "-" : r.figure.c_str(), r.target.empty() ? "-" : r.target.c_str(),
            !r.met   ? "-"
            : *r.met ? "yes"
                     : "NO");
    }
    // Notes print after the whole table, one indented line for each row that has one.
    for (const TRow& r : rows)
        if (!r.note.empty())
            std::fprintf(out, "  %s: %s\n", r.name.c_str(), r.note.c_str());
}

std::string MachineLine()
{
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                model = line.substr(line.find_first_not_of(' ', colon + 1));
            break;
        }
    utsname name{};
    uname(&name);
    // The online processor count comes from sysconf, and the kernel's name and release from uname.
    return "nproc " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + ", " + model + ", " +
           name.sysname + " " + name.release;
}

}  // namespace bench
