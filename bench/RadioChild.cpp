/*
 * Drives the simulated radio in a forked child over a socket pair, one text line per command.
 * Begin sends the job's pacing, rate, timers and file paths, and the child builds a fresh SimRadio
 * on the pty port. End sends "end": the child stops the radio, sums its requests into wire, floor
 * and bound seconds, and answers with one line that End parses. The destructor sends "quit" and
 * reaps the child.
 */
#include "bench/RadioChild.h"

#include "tests/support/SimRadio.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace bench {

namespace {

using testsupport::Bytes;
using testsupport::Request;
using testsupport::RequestKind;

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The length of the radio's own answer to a request it answered.
size_t ReplyLength(const Request& r)
{
    if (!r.answered)
        return 0;
    switch (r.kind) {
    case RequestKind::A1: return r.command == 0x15 ? 9 : 8;
    case RequestKind::BaudTest: return 257;
    case RequestKind::Page: return 4;
    case RequestKind::Garbage: return 0;
    default: return 1;
    }
}

TRadioStats Account(const testsupport::SimRadio& radio, const TRadioJob& job)
{
    TRadioStats stats;
    const std::vector<Request> requests = radio.Requests();
    stats.requests = requests.size();
    const double sender = job.senderMs / 1000.0, checker = job.checkerMs / 1000.0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        // A request seen at speed 0 would divide by zero, so it adds to none of the sums.
        if (r.speed == 0)
            continue;
        // Ten bits a byte: a 9-byte request with an 8-byte reply at 57600 baud takes 17 * 10 /
        // 57600, about 2.95 ms.
        const double wire = double(r.bytes.size() + ReplyLength(r)) * 10.0 / r.speed;
        stats.wire += wire;
        const double send = i > 0 ? sender : 0;  // the first request goes out from the start
        stats.floor += send + (r.answered ? checker / 2 : 0);
        // An answered request waits for the first checker tick after the whole exchange. With a 10
        // ms checker and 2.95 ms of wire, ceil gives one tick, 10 ms; an unanswered request counts
        // its wire alone.
        stats.bound += send + (r.answered ? std::ceil(wire / checker) * checker : wire);
    }
    const std::vector<std::string> problems = radio.Problems();
    stats.problems = problems.size();
    if (!problems.empty())
        stats.firstProblem = problems.front();
    return stats;
}

std::string Field(const std::string& path)
{
    return path.empty() ? "-" : path;
}
std::string Path(const std::string& field)
{
    return field == "-" ? "" : field;
}

// The child's side: one command line in, one answer line out.
[[noreturn]] void Serve(testsupport::TPtyPort& port, int fd)
{
    // One stream serves both directions; the fflush after each answer is what lets the parent's
    // fgets see it.
    FILE* link = fdopen(fd, "r+");
    std::unique_ptr<testsupport::SimRadio> radio;
    TRadioJob job;
    char line[4096];
    while (link && std::fgets(line, sizeof line, link)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string answer = "ok";
        if (command == "begin") {
            std::string font, fot;
            int paced = 1;
            in >> paced >> job.baud >> job.senderMs >> job.checkerMs >> font >> fot;
            job.paced = paced != 0;
            job.fontImage = Path(font);
            job.fotFile = Path(fot);
            // The previous job's radio is destroyed before the new one attaches to the same port.
            radio.reset();
            radio = std::make_unique<testsupport::SimRadio>(port);
            radio->Pace(job.paced);
            radio->SetBaudAfterSwitch(job.baud);
            if (!job.fontImage.empty())
                radio->ExpectFont(ReadAll(job.fontImage));
            if (!job.fotFile.empty())
                radio->ExpectMcu(ReadAll(job.fotFile));
        } else if (command == "end" && radio) {
            // The last request may still wait at the master (the font job
            // awaits no reply to its closing frame): let the radio take it.
            for (int i = 0; i < 100 && port.Available() > 0; ++i)
                usleep(10'000);
            usleep(50'000);
            radio->Stop();
            const TRadioStats s = Account(*radio, job);
            radio.reset();
            std::ostringstream out;
            // Nine significant digits keep the fractions of the seconds through the text round
            // trip.
            out.precision(9);
            out << s.requests << ' ' << s.wire << ' ' << s.floor << ' ' << s.bound << ' '
                << s.problems << ' ' << s.firstProblem;
            answer = out.str();
        } else if (command == "quit") {
            break;
        }
        std::fprintf(link, "%s\n", answer.c_str());
        std::fflush(link);
    }
    radio.reset();
    _exit(0);  // the parent's objects are the parent's to clean up
}

}  // namespace

TRadioChild::TRadioChild(testsupport::TPtyPort& port)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    child = fork();
    if (child == 0) {
        close(fds[0]);
        // The far end is the master only: the port stays free of us.
        port.ReleaseToolSide();
        Serve(port, fds[1]);
    }
    // The parent keeps only fds[0]; once the child exits, no copy of the other end is left, and
    // the parent's fgets returns end of file instead of blocking.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return;
    }
    link = fdopen(fds[0], "r+");
}

TRadioChild::~TRadioChild()
{
    if (link) {
        // quit makes the child leave its loop and _exit, so the waitpid below does not block for
        // long.
        Ask("quit");
        std::fclose(link);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
}

std::string TRadioChild::Ask(const std::string& line)
{
    if (!link)
        return "";
    std::fprintf(link, "%s\n", line.c_str());
    std::fflush(link);
    char answer[4096];
    // An empty answer stands for a child that has gone; End then parses nothing and returns zeroed
    // stats.
    if (!std::fgets(answer, sizeof answer, link))
        return "";
    std::string text = answer;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool TRadioChild::Begin(const TRadioJob& job)
{
    std::ostringstream line;
    // Field turns an empty path into "-", so the child's >> still finds six tokens.
    line << "begin " << (job.paced ? 1 : 0) << ' ' << job.baud << ' ' << job.senderMs << ' '
         << job.checkerMs << ' ' << Field(job.fontImage) << ' ' << Field(job.fotFile);
    return Ask(line.str()) == "ok";
}

TRadioStats TRadioChild::End()
{
    std::istringstream in(Ask("end"));
    TRadioStats s;
    in >> s.requests >> s.wire >> s.floor >> s.bound >> s.problems;
    // The first problem is the rest of the line after the spaces, so it may hold spaces itself;
    // with no problems it stays empty.
    std::getline(in >> std::ws, s.firstProblem);
    return s;
}

}  // namespace bench
