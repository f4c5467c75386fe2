// The simulated radio itself: it must split requests, answer and check them
// as the radio does, or every job test built on it proves nothing.
#include "tests/support/SimRadio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

struct SimRadioTest : ::testing::Test {
    TDeviceDir dir;
    TPtyPort port{dir, 3};
    // The test's own end of the pty, non-blocking so that ToolReads can poll with a timeout, and
    // taken without becoming a controlling terminal.
    int tool = open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);

    // Raw mode keeps the line discipline from altering or holding bytes; the 19200 set here is
    // what the first test expects the radio to record as the speed.
    void SetUp() override
    {
        ASSERT_GE(tool, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(tool, &t), 0);
        cfmakeraw(&t);
        cfsetspeed(&t, B19200);
        ASSERT_EQ(tcsetattr(tool, TCSANOW, &t), 0);
    }
    ~SimRadioTest() override { close(tool); }

    void ToolSends(const Bytes& bytes)
    {
        ASSERT_EQ(write(tool, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Collects up to n bytes within 2 s, polling 50 ms at a time and never reading past n, so
    // later bytes stay queued; when time runs out it returns what it has, possibly fewer than n.
    Bytes ToolReads(size_t n)
    {
        Bytes got;
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{tool, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t b[512];
            ssize_t r = read(tool, b, std::min(sizeof b, n - got.size()));
            if (r > 0)
                got.insert(got.end(), b, b + r);
        }
        return got;
    }
};

}  // namespace

TEST_F(SimRadioTest, AnswersEachRequestOfTheMcuRoadAndChecksIt)
{
    SimRadio radio(port);
    // 36 header bytes then a 261-byte page; bytes 29 to 35 hold 29 to 35, the same values the ID
    // request below carries, and bytes 36 and 37 give the address low byte first.
    Bytes fot(36 + 261, 0);
    for (int i = 29; i < 36; ++i)
        fot[i] = uint8_t(i);
    fot[36] = 0x00;
    fot[37] = 0x12;  // address 0x1200
    radio.ExpectMcu(fot);
    // The page request is 'P', the address bytes, 0xFF, 256 data bytes and a last byte 0x61, 4 +
    // 256 + 1 = 261; the radio answers with the first four.
    Bytes page(261, 0);
    page[0] = 'P';
    page[1] = 0x00;
    page[2] = 0x12;
    page[3] = 0xFF;
    page[260] = 0x61;
    Bytes id{'H', 29, 30, 31, 32, 33, 34, 35};
    // The ID request ends with the byte sum of its eight bytes modulo 256: 'H' is 72, 29 to 35 add
    // up to 224, 296 - 256 = 40.
    uint8_t sum = 0;
    for (uint8_t b : id)
        sum = uint8_t(sum + b);
    id.push_back(sum);
    Bytes test{'B'};
    for (int i = 0; i < 256; ++i)
        test.push_back(uint8_t(i));

    struct Step {
        Bytes request;
        Bytes reply;
    };
    // Each step sends one request and expects exactly this reply back; the 257-byte test frame
    // must come back unchanged.
    const Step steps[] = {
        {{0xA1, 0x00, 0x12, 0, 0, 0, 0, 0xA4}, SimRadio::A1Reply(0x8012)},
        {{0xA1, 0x00, 0x14, 0, 0, 0, 0, 0xA4}, SimRadio::A1Reply(0x8014)},
        {{'B', 'P', 'S', 'S', 'E', 'T', '1'}, {'B'}},
        {test, test},
        {{'B', 'P', 'S', 'C', 'O', 'N', 'F'}, {'C'}},
        {id, {0x06}},
        {{0x20, 0x00, 0xC0, 0xD0}, {0x20}},
        {{0x20, 0x00, 0x40, 0xD0}, {0x20}},
        {page, {'P', 0x00, 0x12, 0xFF}},
        {{'E'}, {0x06}},
    };
    // Each reply is awaited before the next request goes out, so the radio must split them itself;
    // then it must have logged no problem, counted all ten requests and recorded 19200 for the
    // first.
    for (const Step& s : steps) {
        ToolSends(s.request);
        EXPECT_EQ(ToolReads(s.reply.size()), s.reply);
    }
    EXPECT_TRUE(radio.Problems().empty()) << radio.Problems().front();
    ASSERT_EQ(radio.RequestCount(), std::size(steps));
    EXPECT_EQ(radio.Requests()[0].speed, 19200u);
}

TEST_F(SimRadioTest, ReportsWhatIsWrongAndStaysSilentWhenAsked)
{
    SimRadio radio(port);
    // The first request is taken, as WaitForRequests shows, but left unanswered, so ToolReads
    // comes back empty after its 2 s.
    radio.StaySilentFor(1);
    ToolSends({0xA1, 0x00, 0x12, 0, 0, 0, 0, 0xA4});
    ASSERT_TRUE(radio.WaitForRequests(1, 2s));
    EXPECT_TRUE(ToolReads(1).empty());
    ToolSends({0xA1, 0x00, 0x15, 0, 1, 3, 0, 4, 0xA4});  // checksum should be 00 03
    ASSERT_TRUE(radio.WaitForRequests(2, 2s));
    // The frame with the wrong sum is still answered, with address 0x8015 and payload byte 3, and
    // gives exactly one problem that mentions the checksum.
    EXPECT_EQ(ToolReads(9), SimRadio::A1Reply(0x8015, {3}));
    ASSERT_EQ(radio.Problems().size(), 1u);
    EXPECT_NE(radio.Problems()[0].find("checksum"), std::string::npos);
}

// Each request out of its job's order is reported; resends and a new job's
// opening frame are not.
TEST_F(SimRadioTest, ReportsARequestOutOfItsJobsOrder)
{
    const Bytes f12{0xA1, 0x00, 0x12, 0, 0, 0, 0, 0xA4};
    const Bytes f14{0xA1, 0x00, 0x14, 0, 0, 0, 0, 0xA4};
    const Bytes f15{0xA1, 0x00, 0x15, 0, 1, 2, 0, 2, 0xA4};
    const Bytes f16{0xA1, 0x00, 0x16, 0, 0, 0, 0, 0xA4};
    const Bytes f17{0xA1, 0x00, 0x17, 0, 0, 0, 0, 0xA4};
    const Bytes f18{0xA1, 0x00, 0x18, 0, 0, 0, 0, 0xA4};
    // A block is an A1 reply of code 0x13 whose payload starts with the block index, high byte
    // first, and is padded with zeros to 8 + 1024 bytes.
    auto block = [](uint16_t index) {
        Bytes payload{uint8_t(index >> 8), uint8_t(index), 0, 0, 0x08, 0x00, 0x04, 0x00};
        payload.resize(8 + 1024, 0);
        return SimRadio::A1Reply(0x13, payload);
    };
    const Bytes baudSet{'B', 'P', 'S', 'S', 'E', 'T', '2'};
    const Bytes id{'H', 0, 0, 0, 0, 0, 0, 0, 'H'};
    const Bytes end{'E'};
    const struct {
        const char* what;
        std::vector<Bytes> requests;
        bool inOrder;
    } cases[] = {
        {"font job with resends", {f12, f12, f15, block(0), block(1), block(1), f16}, true},
        {"a new job after a broken one", {f12, f15, f12, f14, baudSet, f17, f18}, true},
        {"a block before the baud frame", {f12, block(0)}, false},
        {"0x16 before the last block", {f12, f15, block(0), f16}, false},
        {"the baud frame after a block", {f12, f15, block(0), f15}, false},
        {"the ID code before the baud switch", {f12, f14, id}, false},
        {"the end mark right after 0x14", {f12, f14, end}, false},
        {"0x18 before 0x17", {f18}, false},
        {"a block after the last frame", {f12, f15, block(0), block(1), f16, block(1)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimRadio radio(port);
        radio.ExpectFont(Bytes(0x800, 0));  // two blocks of zeros
        // Each request is awaited before the next is sent, so no two reach the radio in one read.
        for (size_t i = 0; i < c.requests.size(); ++i) {
            ToolSends(c.requests[i]);
            ASSERT_TRUE(radio.WaitForRequests(i + 1, 2s));
        }
        radio.Stop();
        // Only problems about order count, so other reports on these hand-made frames cannot
        // decide a case; the list must be empty exactly for the in-order cases.
        std::vector<std::string> order;
        for (const std::string& p : radio.Problems())
            if (p.find("out of place") != std::string::npos ||
                p.find("0x16 after") != std::string::npos)
                order.push_back(p);
        EXPECT_EQ(order.empty(), c.inOrder) << (order.empty() ? "" : order.front());
        // Drops replies still queued at the test's end, so the next case's reads start with no
        // leftover bytes.
        tcflush(tool, TCIFLUSH);
    }
}

// A hang-up while requests are still pending ends the radio's reading; the
// requests behind the hung-up one are never taken.
TEST_F(SimRadioTest, AHangUpWithRequestsPendingStopsReading)
{
    SimRadio radio(port);
    // The hang-up comes at the first request; both frames go out in one write, so the second
    // arrives with the first, yet it is never counted, and afterwards the pty's master descriptor
    // is gone.
    radio.HangUpAt(0);
    const Bytes f12{0xA1, 0x00, 0x12, 0, 0, 0, 0, 0xA4};
    Bytes two = f12;
    two.insert(two.end(), f12.begin(), f12.end());
    ToolSends(two);  // both arrive in one read
    ASSERT_TRUE(radio.WaitForRequests(1, 2s));
    EXPECT_FALSE(radio.WaitForRequests(2, 200ms));
    EXPECT_LT(port.MasterFd(), 0);
}
