// Faults during a job, end to end against the simulated radio: the radio hangs
// up, floods the line, ports come and go by the thousand, a second instance
// of the tool wants the port, the window is closed mid-job. Every job must
// end cleanly and leave the port free.
#include "app/Globals.h"
#include "app/JobFrame.h"
#include "app/Messages.h"
#include "app/UpgradeFiles.h"
#include "tests/app/ExpectedMessages.h"
#include "tests/app/JobFixture.h"
#include "tests/support/Pattern.h"
#include "tests/support/Scramble.h"
#include "tests/support/ThreadProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testsupport::Request;
using testsupport::SimRadio;
using Clock = std::chrono::steady_clock;

using testsupport::Pattern;
using testsupport::ReaderThreadName;

Bytes Fot(int pages)
{
    Bytes fot = Pattern(36 + 261 * size_t(pages), 9);
    for (int k = 0; k < pages; ++k) {
        uint8_t* r = fot.data() + 36 + 261 * k;
        r[0] = 0, r[1] = static_cast<uint8_t>(k + 1), r[2] = 0,
        r[3] = 0;  // address 0x100 * (k + 1)
    }
    return fot;
}

// Resident memory of this process, in bytes.
size_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        size_t kib = 0;
        if (key == "VmRSS:" && status >> kib)
            return kib * 1024;
    }
    return 0;
}

// A program started with its standard output in a pipe.
struct ChildProcess {
    pid_t pid = -1;
    int out = -1;
    std::string output;

    explicit ChildProcess(const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
    }
    ~ChildProcess()
    {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }

    // Collects output until it holds `text`; false at the limit.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (output.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return false;
            char chunk[512];
            const ssize_t n = read(out, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            output.append(chunk, size_t(n));
        }
        return true;
    }

    // True once it has ended; its exit status in `status`.
    bool Exited()
    {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        return exited;
    }

    // Waits until it has ended, running nothing of this process meanwhile;
    // false at the limit.
    bool WaitExited(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!Exited() && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return exited;
    }

    bool exited = false;
    int status = 0;
};

class Faults : public JobFixture {
protected:
    enum class Job { Font, Mcu };

    // Loads the job's file, tells the radio what to expect and presses "Flash".
    void Start(Job job, size_t size = 3 * 1024)
    {
        radio->SetBaudAfterSwitch(38400);
        SelectBaud(1);
        if (job == Job::Font) {
            const Bytes file = Pattern(size, 5);
            LoadPack(file);
            radio->ExpectFont(testsupport::Scrambled(file));
        } else {
            const Bytes file = Fot(3);
            LoadFot(file);
            radio->ExpectMcu(file);
        }
        ASSERT_TRUE(shown.empty());
        ASSERT_TRUE(SelectPort("COM3"));
        ASSERT_TRUE((job == Job::Font ? form->Button1 : form->Button2)->Click());
        ASSERT_EQ(JobBusy, 1);
    }

    // The job is over, its port released and its reader thread gone. (A
    // hung-up line opens for nobody until its radio is back.)
    void ExpectReleased(bool lineUp = true)
    {
        EXPECT_EQ(JobBusy, 0);
        EXPECT_FALSE(SerialPort.HoldsPort());
        EXPECT_FALSE(SerialPort.HoldsThread());
        EXPECT_TRUE(
            RunUntil([] { return testsupport::CountThreadsNamed(ReaderThreadName) == 0; }, 5s));
        if (lineUp) {
            EXPECT_TRUE(PortIsFree());
        }
    }

    // The radio comes back: a new pseudo-terminal as COM3 with a new radio.
    void Reconnect()
    {
        radio.reset();
        pty.reset();
        pty = std::make_unique<testsupport::TPtyPort>(*deviceDir, 3);
        radio = std::make_unique<testsupport::SimRadio>(*pty);
        form->RefreshPortList();
    }

    void ExpectCompletes(Job job)
    {
        shown.clear();
        Start(job);
        ASSERT_TRUE(WaitShown(MessageId::UpgradeSuccess, 60s));
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
    }

    // Hang-up at the fourth request (font block 1, or the MCU baud test).
    void HangUpMidJob(Job job)
    {
        testsupport::TThreadClocks clocks(ReaderThreadName);
        radio->HangUpAt(3);
        Start(job);
        ASSERT_TRUE(clocks.WaitStarted(1, 5s));
        const clockid_t reader = clocks.Latest();
        ASSERT_TRUE(RunUntil([&] { return radio->RequestCount() >= 4; }));

        // The job waits out its time-outs (over 3 s) with its line hung up.
        RunUntil([] { return false; }, 300ms);
        ASSERT_EQ(JobBusy, 1);
        const auto before = testsupport::TThreadClocks::CpuTime(reader);
        RunUntil([] { return false; }, 1s);
        ASSERT_EQ(JobBusy, 1) << "the job ended before its time-outs";
        EXPECT_LT(testsupport::TThreadClocks::CpuTime(reader) - before, 300ms)
            << "the reader thread spins on the hung-up line";

        ASSERT_TRUE(WaitShown(MessageId::TimeOut, 30s));
        EXPECT_EQ(shown, std::vector<TShownMessage>{Expected::TimeOut});
        ExpectReleased(false);

        Reconnect();
        EXPECT_TRUE(PortIsFree());
        ExpectCompletes(job);
    }
};

TEST_F(Faults, RadioHangsUpMidFontJob)
{
    HangUpMidJob(Job::Font);
}
TEST_F(Faults, RadioHangsUpMidMcuJob)
{
    HangUpMidJob(Job::Mcu);
}

// A megabyte of noise in place of the answer to the first block: the buffer
// keeps 2048 bytes and drops the rest; the job resends and ends one way or
// the other, with one message.
TEST_F(Faults, MegabyteOfNoiseMidJob)
{
    Bytes noise(1 << 20);
    uint32_t x = 12345;
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    noise[0] = 0x00;  // no frame begins at the buffer's start
    radio->SetReplyHook([&](const Request&, size_t index) -> std::optional<Bytes> {
        if (index == 2)
            return noise;
        return std::nullopt;
    });
    const size_t residentBefore = ResidentBytes();
    Start(Job::Font);
    ASSERT_TRUE(RunUntil([] { return JobBusy == 0; }, 120s));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(WasShown(MessageId::UpgradeSuccess) || WasShown(MessageId::TimeOut))
        << shown[0].Text;
    EXPECT_LE(RxCount, RxBufferSize);
    EXPECT_LT(ResidentBytes(), residentBefore + (64u << 20)) << "memory grows with the noise";
    ExpectReleased();
}

// A thousand arrivals and removals of COM5 while a job runs: the port list
// follows them, and the job goes on to its end. The radio makes the changes
// itself while it holds back its answer to block 5, and answers only once
// the list has been refreshed, so the refresh comes while the job holds COM3.
TEST_F(Faults, ThousandDeviceChangesMidJob)
{
    testsupport::TPtyPort& other = AddPort(5);
    std::atomic<bool> churned{false};
    std::atomic<bool> refreshedMidJob{false};
    radio->SetReplyHook([&](const Request& request, size_t) -> std::optional<Bytes> {
        if (churned || SimRadio::FontBlockIndex(request) != 5)
            return std::nullopt;
        for (int i = 0; i < 500; ++i) {
            other.Unlink();
            other.Link();
        }
        churned = true;
        // Well within the tool's time-out of 120 ticks of 10 ms.
        const auto deadline = Clock::now() + 800ms;
        while (!refreshedMidJob && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return std::nullopt;
    });
    Start(Job::Font, 40 * 1024);
    // A refresh while the job holds COM3 lists COM5 alone.
    ASSERT_TRUE(RunUntil(
        [&] {
            if (churned && JobBusy && form->ComboBox1->Items() == std::vector<String>{"COM5"})
                refreshedMidJob = true;
            return WasShown(MessageId::UpgradeSuccess) || WasShown(MessageId::TimeOut);
        },
        60s));
    EXPECT_TRUE(churned);
    EXPECT_TRUE(refreshedMidJob);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(WasShown(MessageId::UpgradeSuccess));
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
    EXPECT_EQ(radio->FontBlockIndices().size(), 40u);
    // The watch still follows the folder: one more arrival lists both ports.
    other.Unlink();
    other.Link();
    EXPECT_TRUE(RunUntil([&] {
        return form->ComboBox1->Items() == std::vector<String>{"COM3", "COM5"};
    }));
    ExpectReleased();
}

// A second instance of the tool, started while the first one's job runs,
// does not list the port, so cannot take it; the first job is not disturbed.
// This thread runs the first job's timers and does not run them while the
// second instance lives: the job holds COM3 all that time, however long the
// second one takes to start.
TEST_F(Faults, SecondInstanceCannotTakeThePort)
{
    const std::string pack = WriteFile("second.pack", Pattern(2000, 1));
    Start(Job::Font, 30 * 1024);
    ASSERT_TRUE(RunUntil([&] { return radio->FontBlockIndices().size() >= 2; }));

    pty->ReleaseToolSide();  // only the first job holds COM3 now
    ChildProcess second({WINDOW_DRIVER, "second", pack});
    ASSERT_GT(second.pid, 0);
    ASSERT_TRUE(second.WaitExited(60s));
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;
    second.WaitFor("\n", 5s);
    EXPECT_EQ(second.output.substr(0, second.output.find('\n')), "ports: None") << second.output;
    EXPECT_EQ(second.output.find("message:"), std::string::npos) << second.output;
    // The kernel's account, not this thread's (which ran nothing meanwhile):
    // the line is still held, and a fresh open of it is refused.
    EXPECT_FALSE(PortIsFree()) << "COM3 was let go while the second instance ran";

    ASSERT_TRUE(WaitShown(MessageId::UpgradeSuccess, 60s));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
    EXPECT_EQ(radio->FontBlockIndices().size(), 30u);
    ExpectReleased();
}

// The window closed mid-job: the process ends without waiting for the job
// (whose radio now stays silent, so waiting would take its time-outs, over
// 3 s) and the port is free.
TEST_F(Faults, ClosingTheWindowMidJobEndsTheProcess)
{
    const Bytes file = Pattern(20 * 1024, 4);
    const std::string pack = WriteFile("close.pack", file);
    radio->ExpectFont(testsupport::Scrambled(file));
    radio->SetBaudAfterSwitch(38400);  // the baud list's start selection
    radio->SetReplyDelay(20ms);

    pty->ReleaseToolSide();  // or COM3 would be open in this process for the tool
    ChildProcess tool({WINDOW_DRIVER, "close", pack});
    ASSERT_GT(tool.pid, 0);
    ASSERT_TRUE(tool.WaitFor("closing\n", 60s)) << tool.output;
    radio->StaySilentFor(1000);
    const auto closed = Clock::now();
    while (!tool.Exited() && Clock::now() - closed < 10s)
        std::this_thread::sleep_for(5ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed);
    ASSERT_TRUE(tool.exited) << "still running 10 s after its window closed";
    RecordProperty("exit_ms", int(took.count()));
    EXPECT_LT(took, 3s) << "the process waited for the job";
    EXPECT_TRUE(WIFEXITED(tool.status) && WEXITSTATUS(tool.status) == 0) << tool.status;
    EXPECT_TRUE(PortIsFree());
    EXPECT_TRUE(radio->Problems().empty()) << radio->Problems().front();
    EXPECT_EQ(tool.output.find("message:"), std::string::npos) << tool.output;
}

}  // namespace
