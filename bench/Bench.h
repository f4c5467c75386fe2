// What the benchmark cases share: the device folder with COM3, the radio in
// its child process, a folder for the upgrade files, the messages the tool
// has shown and the rows of the table.
#pragma once
#include "bench/RadioChild.h"
#include "bench/Table.h"
#include "platform/vcl/Dialogs.h"
#include "tests/support/PtyPort.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// The full run, the CI-sized one (--short), and the one the test suite runs
// (--smoke: the smallest inputs, to see that every case can run).
enum class TRunSize { Full, Short, Smoke };

struct TBench {
    testsupport::TDeviceDir& devices;
    testsupport::TPtyPort& com3;
    TRadioChild& radio;
    std::string files;  // a folder of the benchmark's own
    TRunSize size = TRunSize::Full;
    std::vector<TShownMessage> shown;
    std::vector<TRow> rows;
    bool failed = false;  // a case could not run as it should

    // Adds the row of a case that could not run, saying why.
    void AddFailed(TRow row, const std::string& why)
    {
        row.note = "FAILED: " + why;
        row.met = false;
        failed = true;
        rows.push_back(std::move(row));
    }

    // What a case uses at this size of run.
    template <class T>
    T BySize(T full, T shortRun, T smoke) const
    {
        return size == TRunSize::Full ? full : size == TRunSize::Short ? shortRun : smoke;
    }
};

// Bytes that look like nothing in particular, the same at every run.
Bytes Pattern(size_t length, uint32_t seed);
void FillPattern(Bytes& bytes, uint32_t seed);
// Writes the bytes to a file in the benchmark's folder; returns its path.
std::string WriteFile(const TBench& bench, const std::string& name, const Bytes& content);
// The same with the tool's scrambling applied: what the radio must receive.
std::string WriteScrambled(const TBench& bench, const std::string& name, const Bytes& content);

// Hands the window the device notices the watch holds now, at once, after
// a case changed the device folder: a notice left to settle would arrive in
// a later case, and its refresh would leave out the port that case holds.
void DeliverNotices();
// The same, then the list built afresh, for a case that needs the ports as
// they are now.
void ListPortsAfresh();

// Milliseconds of each of `runs` refreshes of the port list.
std::vector<double> TimeRefreshes(int runs);
// "COM3 COM5", or "nothing".
std::string JoinedNames(const std::vector<std::string>& names);
// Kills every one of the child processes and reaps it.
void KillAndReap(const std::vector<pid_t>& children);

// The cases, in the order they run; each adds its rows.
void RunJobCases(TBench& bench);      // font at the three rates, MCU
void RunMemoryCases(TBench& bench);   // 1 MiB font job, ten in a row
void RunChannelCases(TBench& bench);  // bytes in, a 1040-byte write out
void RunStartupCases(TBench& bench);  // start-up, port-list refresh
void RunProcessCases(TBench& bench);  // port-list refresh among many processes
// Part of the processes group: the refresh among many descriptors, beside fuser.
void RefreshAmongDescriptors(TBench& bench);

}  // namespace bench
