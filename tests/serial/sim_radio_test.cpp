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
    int tool = open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);

    void SetUp() override {
        ASSERT_GE(tool, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(tool, &t), 0);
        cfmakeraw(&t);
        cfsetspeed(&t, B19200);
        ASSERT_EQ(tcsetattr(tool, TCSANOW, &t), 0);
    }
    ~SimRadioTest() override { close(tool); }

    void ToolSends(const Bytes& bytes) { ASSERT_EQ(write(tool, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    Bytes ToolReads(size_t n) {
        Bytes got;
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{tool, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t b[512];
            ssize_t r = read(tool, b, std::min(sizeof b, n - got.size()));
            if (r > 0) got.insert(got.end(), b, b + r);
        }
        return got;
    }
};

}  // namespace

TEST_F(SimRadioTest, AnswersEachRequestOfTheMcuRoadAndChecksIt) {
    SimRadio radio(port);
    Bytes fot(36 + 261, 0);
    for (int i = 29; i < 36; ++i) fot[i] = uint8_t(i);
    fot[36] = 0x00; fot[37] = 0x12;  // address 0x1200
    radio.ExpectMcu(fot);
    Bytes page(261, 0);
    page[0] = 'P'; page[1] = 0x00; page[2] = 0x12; page[3] = 0xFF; page[260] = 0x61;
    Bytes id{'H', 29, 30, 31, 32, 33, 34, 35};
    uint8_t sum = 0;
    for (uint8_t b : id) sum = uint8_t(sum + b);
    id.push_back(sum);
    Bytes test{'B'};
    for (int i = 0; i < 256; ++i) test.push_back(uint8_t(i));

    struct Step { Bytes request; Bytes reply; };
    const Step steps[] = {
        {{0xA1, 0x00, 0x12, 0, 0, 0, 0, 0xA4}, SimRadio::A1Reply(0x8012)},
        {{'B', 'P', 'S', 'S', 'E', 'T', '1'}, {'B'}},
        {test, test},
        {{'B', 'P', 'S', 'C', 'O', 'N', 'F'}, {'C'}},
        {id, {0x06}},
        {{0x20, 0x00, 0xC0, 0xD0}, {0x20}},
        {page, {'P', 0x00, 0x12, 0xFF}},
        {{'E'}, {0x06}},
    };
    for (const Step& s : steps) {
        ToolSends(s.request);
        EXPECT_EQ(ToolReads(s.reply.size()), s.reply);
    }
    EXPECT_TRUE(radio.Problems().empty()) << radio.Problems().front();
    ASSERT_EQ(radio.RequestCount(), std::size(steps));
    EXPECT_EQ(radio.Requests()[0].speed, 19200u);
}

TEST_F(SimRadioTest, ReportsWhatIsWrongAndStaysSilentWhenAsked) {
    SimRadio radio(port);
    radio.StaySilentFor(1);
    ToolSends({0xA1, 0x00, 0x12, 0, 0, 0, 0, 0xA4});
    ASSERT_TRUE(radio.WaitForRequests(1, 2s));
    EXPECT_TRUE(ToolReads(1).empty());
    ToolSends({0xA1, 0x00, 0x15, 0, 1, 3, 0, 4, 0xA4});  // checksum should be 00 03
    ASSERT_TRUE(radio.WaitForRequests(2, 2s));
    EXPECT_EQ(ToolReads(9), SimRadio::A1Reply(0x8015, {3}));
    ASSERT_EQ(radio.Problems().size(), 1u);
    EXPECT_NE(radio.Problems()[0].find("checksum"), std::string::npos);
}
