// The Bluetooth job's hand-over to the outside program, in real time. A fake
// dfu_bcsp.exe (a shell script in a folder of the test's own, put first on
// PATH) records the arguments it was given and whether the port was free
// when it ran: it tries to take the port's lock, which the tool holds while
// the port is open. Because the script runs a little after it was started,
// the job tests also look at the port from the platform's start watch, at
// the moment of the start.
#include "platform/comport.h"
#include "platform/process.h"
#include "tests/app/ExpectedMessages.h"
#include "tests/app/JobFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Watches, from a thread of its own, a port that the tool holds until the
// layer's probe can open it and take its lock. The tool freed it after
// `lastHeld` (taken before the last probe that found it held) and before
// `firstFree`.
class TPortFreedWatch {
public:
    struct Freed {
        Clock::time_point lastHeld, firstFree;
    };

    explicit TPortFreedWatch(int comNumber)
        : thread([this, comNumber] {
              while (!stop) {
                  const Clock::time_point before = Clock::now();
                  if (plat::ProbeComPort(comNumber)) {
                      freed = Freed{lastHeld, Clock::now()};
                      return;
                  }
                  lastHeld = before;
                  std::this_thread::sleep_for(1ms);
              }
          })
    {
    }
    ~TPortFreedWatch() { Stop(); }
    // Ends the watch; when the port was freed, if it was.
    std::optional<Freed> Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        return freed;
    }

private:
    std::atomic<bool> stop{false};
    Clock::time_point lastHeld = Clock::now();
    std::optional<Freed> freed;
    std::thread thread;
};

// Blocks a signal in the calling thread while it lives, as a tool may have
// some blocked when it starts the program.
class TBlockedSignal {
public:
    explicit TBlockedSignal(int signal)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~TBlockedSignal() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

private:
    sigset_t old;
};

// Writes, beside itself: its open descriptors ("fd -> target" lines) to
// "fds" and its blocked signals (hex) to "mask", both as it found them at its
// start; "free" or "held" to "port" for the device file named by
// FAKE_DFU_PORT; last its arguments, NUL-terminated, to "args". In Perl (part
// of every Debian system): a shell would clear the signal mask it inherited.
const char* const FakeProgram = R"(#!/usr/bin/perl
use strict;
use Fcntl qw(:flock O_RDWR O_NOCTTY O_NONBLOCK);
my ($dir) = $0 =~ m{^(.*)/};
sub put { open(my $f, '>', "$dir/$_[0]") or die; print $f $_[1]; close $f; }
my $fds = '';
opendir(my $d, '/proc/self/fd') or die;
for my $fd (sort readdir $d) {
    my $target = readlink("/proc/self/fd/$fd");
    $fds .= "$fd -> $target\n" if defined $target;
}
closedir $d;
open(my $status, '<', '/proc/self/status') or die;
my ($mask) = map { /^SigBlk:\s*(\S+)/ ? $1 : () } <$status>;
close $status;
my $port = 'held';
if (sysopen(my $p, $ENV{FAKE_DFU_PORT}, O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    $port = 'free' if flock($p, LOCK_EX | LOCK_NB);
    close $p;
}
put('fds', $fds);
put('mask', "$mask\n");
put('port', "$port\n");
put('args.part', join('', map { "$_\0" } @ARGV));
rename("$dir/args.part", "$dir/args") or die;
)";

class OutsideProgram : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        bin = files->Path() / "bin";
        fs::create_directory(bin);
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        SetPath(bin.string() + ":" + oldPath);
    }

    void TearDown() override
    {
        SetPath(oldPath);
        unsetenv("FAKE_DFU_PORT");
        JobFixture::TearDown();
    }

    static void SetPath(const std::string& path) { setenv("PATH", path.c_str(), 1); }

    // Writes a file named dfu_bcsp.exe into `folder` with this mode.
    static void WriteProgram(const fs::path& folder, const std::string& text, mode_t mode = 0755)
    {
        const fs::path file = folder / "dfu_bcsp.exe";
        std::ofstream(file) << text;
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
    }

    bool Recorded() const { return fs::exists(bin / "args"); }

    bool WaitRecorded(std::chrono::milliseconds limit = 10s)
    {
        return RunUntil([&] { return Recorded(); }, limit);
    }

    std::vector<std::string> RecordedArguments() const
    {
        std::ifstream in(bin / "args", std::ios::binary);
        std::vector<std::string> arguments;
        for (std::string a; std::getline(in, a, '\0');)
            arguments.push_back(a);
        return arguments;
    }

    // The first word of one of the program's records; "" when not recorded.
    std::string RecordedWord(const char* record) const
    {
        std::ifstream in(bin / record);
        std::string word;
        in >> word;
        return word;
    }
    std::string RecordedPort() const { return RecordedWord("port"); }

    // The program's descriptors, as "fd -> target", that it can only have
    // inherited from the tool: the tool's ports, device watch, events and
    // files. Its standard streams are left out, and so are pipes and other
    // files: the test's own runner may hand the test process some.
    std::vector<std::string> InheritedFromTheTool() const
    {
        std::ifstream in(bin / "fds");
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            const size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos)
                continue;
            const std::string target = line.substr(arrow + 4);
            const std::string head = line.substr(0, arrow);
            const std::string fd = head.substr(head.rfind(' ') + 1);
            const bool tools = target.starts_with("anon_inode:") ||
                               target.starts_with("/dev/pts/") || target == "/dev/ptmx" ||
                               target.starts_with(deviceDir->Path()) ||
                               target.starts_with(files->Path().string());
            if (fd != "0" && fd != "1" && fd != "2" && tools)
                found.push_back(fd + " -> " + target);
        }
        return found;
    }

    // The program's blocked signals, in hex.
    std::string RecordedMask() const { return RecordedWord("mask"); }

    void ForgetRecord()
    {
        fs::remove(bin / "args");
        fs::remove(bin / "port");
    }

    fs::path bin;
    std::string oldPath;
};

// An awkward path: spaces, both quotes, `$`, a backquote, a backslash and
// characters outside ASCII reach the program exactly.
const std::string AwkwardName = "my \"BT\" $HOME 'v2' `id` \\ 固件.dfu";

TEST_F(OutsideProgram, LookupSkipsTheCurrentFolder)
{
    SetPath("/usr/bin::.:relative/bin:/bin:./x");
    const std::vector<std::string> folders = plat::ProgramFolders();
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(folders,
              (std::vector<std::string>{fs::path(exe).parent_path().string(), "/usr/bin", "/bin"}));

    // A program in the current folder is not found, whatever PATH says.
    const fs::path here = files->Path() / "here";
    fs::create_directory(here);
    WriteProgram(here, FakeProgram);
    const fs::path saved = fs::current_path();
    fs::current_path(here);
    SetPath(":.:bin");
    EXPECT_EQ(plat::FindProgram("dfu_bcsp.exe"), "");
    EXPECT_FALSE(plat::StartProgram("dfu_bcsp.exe", {"com1", "x"}));
    fs::current_path(saved);
}

TEST_F(OutsideProgram, StartIsCheckedAndArgumentsPassUntouched)
{
    setenv("FAKE_DFU_PORT", deviceDir->ComPath(3).c_str(), 1);
    const std::string path = (files->Path() / AwkwardName).string();

    const struct {
        const char* what;
        const char* text;  // nullptr: a folder of that name
        mode_t mode;
        bool started;
    } cases[] = {
        {"missing", "", 0, false},
        {"not executable", FakeProgram, 0644, false},
        {"a folder", nullptr, 0, false},
        {"executable, but no program the system can run",
         "\x7f"
         "ELF garbage",
         0755, false},
        {"a script", FakeProgram, 0755, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(bin / "dfu_bcsp.exe");
        if (!c.text)
            fs::create_directory(bin / "dfu_bcsp.exe");
        else if (c.mode)
            WriteProgram(bin, c.text, c.mode);
        EXPECT_EQ(plat::StartProgram("dfu_bcsp.exe", {"com3", path}), c.started);
    }
    ASSERT_TRUE(WaitRecorded());
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"com3", path}));
    EXPECT_EQ(RecordedPort(), "free");

    // The program is nobody's zombie: its parent ended and was reaped.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // The probe of the fake program sees a port the tool holds.
    ForgetRecord();
    ASSERT_TRUE(SerialPort.Open(form->Handle(), 3, 19200, NOPARITY, 8, ONESTOPBIT, 5, 2048));
    ASSERT_TRUE(plat::StartProgram("dfu_bcsp.exe", {"com3", path}));
    ASSERT_TRUE(WaitRecorded());
    EXPECT_EQ(RecordedPort(), "held");
    SerialPort.Close();
}

class BtJobLive : public OutsideProgram {
protected:
    void SetUp() override
    {
        OutsideProgram::SetUp();
        form->Show();
        ASSERT_TRUE(form->Showing());
        plat::SetProgramStartWatch(
            [this](const std::string& path, const std::vector<std::string>&) {
                starts.push_back({path, SerialPort.HoldsPort(), plat::ProbeComPort(portNumber),
                                  form->CheckTimer3->Enabled(), JobBusy == 1, Clock::now()});
            });
    }

    void TearDown() override
    {
        plat::SetProgramStartWatch({});
        OutsideProgram::TearDown();
    }

    // The tool's state when it started a program.
    struct Start {
        std::string path;
        bool portHeld;
        bool portPresent;  // the probe opened it and took its lock
        bool checkerRuns;
        bool busy;
        Clock::time_point at;
    };

    void ChooseDfu(const std::string& name)
    {
        dfuPath = WriteFile(name, {0x44, 0x46, 0x55});
        answers.push_back(dfuPath);
        form->Button8->Click();
        ASSERT_EQ(form->Panel3->Caption(), dfuPath);
    }

    std::string dfuPath;
    int portNumber = 3;
    std::vector<Start> starts;
};

TEST_F(BtJobLive, HandsTheFreedPortToTheProgramAndCloses)
{
    testsupport::TPtyPort& com12 = AddPort(12);
    testsupport::SimRadio radio12(com12);
    portNumber = 12;
    setenv("FAKE_DFU_PORT", deviceDir->ComPath(12).c_str(), 1);
    WriteProgram(bin, FakeProgram);
    ASSERT_TRUE(SelectPort("COM12"));
    ChooseDfu(AwkwardName);

    const TBlockedSignal blocked(SIGUSR2);
    ASSERT_TRUE(form->Button9->Click());
    ASSERT_TRUE(SerialPort.HoldsPort());
    TPortFreedWatch freed(12);
    ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }, 30s));
    const std::optional<TPortFreedWatch::Freed> freedAt = freed.Stop();
    ASSERT_TRUE(WaitRecorded());
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"com12", dfuPath}));
    EXPECT_EQ(RecordedPort(), "free");
    EXPECT_EQ(InheritedFromTheTool(), std::vector<std::string>{});
    EXPECT_EQ(RecordedMask(), "0000000000000000");  // SIGUSR2 unblocked for the program
    ASSERT_EQ(starts.size(), 1u);
    // The port is closed first; then the pause of 1.2 s; then the start.
    ASSERT_TRUE(freedAt.has_value());
    EXPECT_GE(starts[0].at - freedAt->lastHeld, 1200ms);
    EXPECT_LT(starts[0].at - freedAt->firstFree, 2500ms);
    EXPECT_EQ(starts[0].path, (bin / "dfu_bcsp.exe").string());
    EXPECT_FALSE(starts[0].portHeld);
    EXPECT_TRUE(starts[0].portPresent);
    EXPECT_FALSE(starts[0].checkerRuns);
    EXPECT_FALSE(starts[0].busy);

    const std::vector<testsupport::Request> requests = radio12.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, 0x17);
    EXPECT_EQ(requests[1].command, 0x18);
    EXPECT_TRUE(radio12.Problems().empty()) << radio12.Problems().front();
    EXPECT_EQ(radio->RequestCount(), 0u);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(SerialPort.HoldsPort());
    EXPECT_FALSE(form->CheckTimer3->Enabled());
    EXPECT_EQ(JobBusy, 0);
    EXPECT_TRUE(form->Button8->Enabled());
    EXPECT_TRUE(form->Button9->Enabled());
}

TEST_F(BtJobLive, WithoutTheProgramTheToolSaysSoAndStaysOpen)
{
    // Not on PATH; one in the current folder must not be taken either.
    const fs::path saved = fs::current_path();
    fs::current_path(bin);
    WriteProgram(bin, FakeProgram);
    SetPath(".::" + (files->Path() / "empty").string());
    setenv("FAKE_DFU_PORT", deviceDir->ComPath(3).c_str(), 1);
    ASSERT_TRUE(SelectPort("COM3"));
    ChooseDfu("bt.dfu");

    ASSERT_TRUE(form->Button9->Click());
    const bool ended = WaitShown(MessageId::DfuStartFailed, 30s);
    fs::current_path(saved);
    ASSERT_TRUE(ended);
    EXPECT_EQ(shown, std::vector<TShownMessage>{Expected::DfuStartFailed});
    EXPECT_FALSE(Recorded());
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(form->Showing());
    EXPECT_FALSE(SerialPort.HoldsPort());
    EXPECT_FALSE(form->CheckTimer3->Enabled());
    EXPECT_EQ(JobBusy, 0);
    EXPECT_TRUE(form->Button8->Enabled());
    EXPECT_TRUE(form->Button9->Enabled());
    ASSERT_EQ(radio->RequestCount(), 2u);
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
}

}  // namespace
