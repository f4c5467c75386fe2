// The simulated radio in a child process of its own, so that the CPU time
// and the memory of the benchmark process are the tool's alone.
//
// The child is forked before the toolkit or any thread exists; it holds the
// far end of the pseudo-terminal and runs one SimRadio per job on command.
// The commands go over a socket pair, one text line each.
#pragma once
#include "tests/support/PtyPort.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace bench {

struct TRadioJob {
    bool paced = true;
    uint32_t baud = 57600;  // the rate chosen in the tool
    std::string fontImage;  // the scrambled image the tool must send, or ""
    std::string fotFile;    // the *.fot the tool must send, or ""
    unsigned senderMs = 8;  // the job's timers, for the floor and the bound
    unsigned checkerMs = 10;
};

// What the radio saw of one job. Times in seconds.
struct TRadioStats {
    size_t requests = 0;
    double wire = 0;   // every byte both ways, 10 bits a byte at its rate
    double floor = 0;  // per request: sender interval + half a checker interval
    double bound = 0;  // per request: sender + the checker tick that first sees the whole reply
    size_t problems = 0;
    std::string firstProblem;
};

class TRadioChild {
public:
    explicit TRadioChild(testsupport::TPtyPort& port);  // forks
    ~TRadioChild();                                     // ends the child
    TRadioChild(const TRadioChild&) = delete;
    TRadioChild& operator=(const TRadioChild&) = delete;

    // Starts a radio for the next job; false when the child does not answer.
    bool Begin(const TRadioJob& job);
    // Stops it and reports.
    TRadioStats End();

private:
    std::string Ask(const std::string& line);
    pid_t child = -1;
    FILE* link = nullptr;
};

}  // namespace bench
