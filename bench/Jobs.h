// Running one upgrade job of the real window against the radio, as a person
// would: the file through its chooser, the baud list, the "Flash" button.
#pragma once
#include "bench/Bench.h"
#include "bench/Measure.h"

namespace bench {

struct TJobRun {
    bool succeeded = false;  // "Upgrade Success!" and the radio found nothing wrong
    std::string trouble;     // why not
    double wall = 0;         // seconds, from the click to the end message
    double cpu = 0;          // seconds of the tool's threads
    double guiCpu = 0;       // of the GUI thread alone
    TRadioStats radio;
};

// Baud list index: 0 19200, 1 38400, 2 57600.
TJobRun RunFontJob(TBench& bench, const Bytes& pack, int baudIndex, bool paced);
TJobRun RunMcuJob(TBench& bench, const Bytes& fot, int baudIndex, bool paced);

// A *.fot of a 36-byte header and `pages` records.
Bytes MakeFot(size_t pages);

uint32_t BaudOfIndex(int baudIndex);

}  // namespace bench
