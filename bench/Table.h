// The one table the benchmark prints.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct TRow {
    std::string name;
    // Job cases: times in seconds; wire, floor and bound only when paced.
    bool job = false;
    bool paced = false;
    double jobTime = 0, wire = 0, floor = 0, bound = 0;
    double cpuPercent = -1;  // the tool's threads over wall time
    double peakRssMb = -1;
    // Other cases: the figure measured.
    std::string figure;
    std::string target;  // "" when the row has none
    std::optional<bool> met;
    std::string note;  // printed under the table
};

void PrintTable(const std::vector<TRow>& rows, FILE* out);

// "nproc 8, AMD EPYC, Linux 6.1.0"
std::string MachineLine();

}  // namespace bench
