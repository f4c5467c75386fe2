// A1 frames: the bytes of every request and the reply test.
#include "app/A1Frame.h"
#include "app/Globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct CommandCase {
    uint16_t command;
    Bytes bytes;
};

TEST(FrameBytes, EmptyCommands)
{
    const CommandCase cases[] = {
        {0x12, {0xA1, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {0x14, {0xA1, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {0x16, {0xA1, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {0x17, {0xA1, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {0x18, {0xA1, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {0x8012, {0xA1, 0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4}},
    };
    for (const CommandCase& c : cases)
        EXPECT_EQ(CommandFrameBytes(c.command), c.bytes) << std::hex << c.command;
}

TEST(FrameBytes, SendersSetFrameLengthAndClearRxCount)
{
    // SerialPort is not open here: Send drops the frame, the bookkeeping stays.
    RxCount = 17;
    FrameLength = 0;
    SendCommandFrame(0x12);
    EXPECT_EQ(FrameLength, 8u);
    EXPECT_EQ(RxCount, 0);

    RxCount = 5;
    ResendCommandFrame(0x12);
    EXPECT_EQ(FrameLength, 8u);
    EXPECT_EQ(RxCount, 0);

    RxCount = 5;
    SendBaudFrame(57600, 0x15);
    EXPECT_EQ(FrameLength, 9u);
    EXPECT_EQ(RxCount, 0);

    RxCount = 5;
    SendFontBlock(0, 1024, 3000, FontImage);
    EXPECT_EQ(FrameLength, 1040u);
    EXPECT_EQ(RxCount, 0);
}

TEST(FrameBytes, BaudFrameForEveryRate)
{
    const struct {
        uint32_t baud;
        uint8_t code;
    } cases[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4},
                 {4800, 0}, {0, 0},     {38401, 0}, {230400, 0}};
    for (const auto& c : cases) {
        const Bytes expected{0xA1, 0x00, 0x15, 0x00, 0x01, c.code, 0x00, c.code, 0xA4};
        EXPECT_EQ(BaudFrameBytes(c.baud, 0x15), expected) << c.baud;
    }
}

// The font data block: index, total length, size, then the image's bytes
// from index * size, past the file's end too.
TEST(FrameBytes, FontBlockHeaderAndData)
{
    std::vector<uint8_t> image(3072);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes frame = FontBlockFrameBytes(2, 1024, 3000, image.data());
    ASSERT_EQ(frame.size(), 1040u);
    const Bytes head{0xA1, 0x00, 0x13, 0x04, 0x08, 0x00, 0x02, 0x00, 0x00, 0x0B, 0xB8, 0x04, 0x00};
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 13), head);
    EXPECT_EQ(Bytes(frame.begin() + 13, frame.begin() + 13 + 1024),
              Bytes(image.begin() + 2048, image.begin() + 3072));
    uint16_t sum = 0;
    for (size_t i = 5; i < 5 + 1032; ++i)
        sum = static_cast<uint16_t>(sum + frame[i]);
    EXPECT_EQ(frame[1037], sum >> 8);
    EXPECT_EQ(frame[1038], sum & 0xFF);
    EXPECT_EQ(frame[1039], 0xA4);
}

TEST(FrameBytes, PayloadSumWrapsAt16Bits)
{
    std::vector<uint8_t> payload(1032, 0xFF);
    std::vector<uint8_t> frame(1040);
    EXPECT_EQ(BuildFrame(frame.data(), 0x13, payload.data(), 1032), 1040);
    EXPECT_EQ(frame[1037], 0x03);
    EXPECT_EQ(frame[1038], 0xF8);
    EXPECT_EQ(frame[1039], 0xA4);
}

// The last block of a full 1 MiB image: index 1023, offset beyond 16 bits.
TEST(FrameBytes, LastBlockOfLargestImage)
{
    auto image = std::make_unique<uint8_t[]>(FontImageSize);
    for (uint32_t i = 0; i < FontImageSize; ++i)
        image[i] = static_cast<uint8_t>(i >> 10);  // each block holds its index's low byte
    image[FontImageSize - 1] = 0x5A;
    const Bytes frame = FontBlockFrameBytes(1023, 1024, FontImageSize, image.get());
    ASSERT_EQ(frame.size(), 1040u);
    const Bytes head{0xA1, 0x00, 0x13, 0x04, 0x08, 0x03, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x04, 0x00};
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 13), head);
    EXPECT_EQ(frame[13], 0xFF);
    EXPECT_EQ(frame[13 + 1023], 0x5A);
    EXPECT_EQ(frame[1039], 0xA4);
}

TEST(FrameBytes, OversizeFontBlockIsNotBuilt)
{
    std::vector<uint8_t> image(4096);
    EXPECT_EQ(FontBlockFrameBytes(0, MaxFontBlockSize, 0, image.data()).size(),
              MaxFontBlockSize + 16u);
    EXPECT_TRUE(FontBlockFrameBytes(0, MaxFontBlockSize + 1, 0, image.data()).empty());
}

TEST(FrameBytes, JoinBytesCopiesBothRuns)
{
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4, 5};
    uint8_t dest[8] = {};
    EXPECT_EQ(JoinBytes(first, dest, 3, second, 2), 5);
    EXPECT_EQ(Bytes(dest, dest + 6), (Bytes{1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(JoinBytes(first, dest, 3, nullptr, 0), 3);
}

// The reply test reads the received bytes through a heap block of exactly
// `count` bytes, so a sanitizer build catches any read past them.
bool Check(const Bytes& received, uint16_t expected, size_t count)
{
    auto copy = std::make_unique<uint8_t[]>(count ? count : 1);
    std::memcpy(copy.get(), received.data(), count);
    return CheckReplyFrame(copy.get(), expected, static_cast<uint16_t>(count));
}

TEST(ReplyCheck, CompletenessAndTrailingBytes)
{
    const Bytes reply{0xA1, 0x80, 0x15, 0x00, 0x01, 0x02, 0x00, 0x02, 0xA4, 0x33, 0x44};
    for (size_t count = 0; count <= 8; ++count)
        EXPECT_FALSE(Check(reply, 0x8015, count)) << count;
    EXPECT_TRUE(Check(reply, 0x8015, 9));
    EXPECT_TRUE(Check(reply, 0x8015, 10));
    EXPECT_TRUE(Check(reply, 0x8015, 11));
    // The end byte lies in the buffer but has not been counted yet.
    EXPECT_FALSE(CheckReplyFrame(reply.data(), 0x8015, 8));

    const Bytes empty{0xA1, 0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4};
    EXPECT_FALSE(Check(empty, 0x8012, 7));
    EXPECT_TRUE(Check(empty, 0x8012, 8));
}

TEST(ReplyCheck, RefusedReplies)
{
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"bit 15 clear", {0xA1, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {"other command", {0xA1, 0x80, 0x13, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {"other high byte", {0xA1, 0x81, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {"wrong end byte", {0xA1, 0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA5}},
        {"wrong start byte", {0xA2, 0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {"stray leading byte", {0x00, 0xA1, 0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0xA4}},
        {"end byte one early", {0xA1, 0x80, 0x12, 0x00, 0x01, 0x00, 0x00, 0xA4, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes padded = c.bytes;
        padded.resize(64, 0xA4);
        for (size_t count : {c.bytes.size(), padded.size()})
            EXPECT_FALSE(Check(padded, 0x8012, count)) << c.what << " count " << count;
    }
}

TEST(ReplyCheck, ChecksumIsNotExamined)
{
    const Bytes reply{0xA1, 0x80, 0x13, 0x00, 0x02, 0x10, 0x20, 0xDE, 0xAD, 0xA4};
    EXPECT_TRUE(Check(reply, 0x8013, reply.size()));
}

// Length fields that a 2048-byte buffer can never hold, whatever count says.
TEST(ReplyCheck, LengthFieldsUpTo0xFFFF)
{
    for (uint32_t length :
         {2040u, 2041u, 2047u, 2048u, 0x7FFFu, 0x8000u, 0xFFF7u, 0xFFF8u, 0xFFFFu}) {
        Bytes reply(RxBufferSize, 0xA4);
        reply[0] = 0xA1;
        reply[1] = 0x80;
        reply[2] = 0x13;
        reply[3] = static_cast<uint8_t>(length >> 8);
        reply[4] = static_cast<uint8_t>(length);
        const bool fits = length + 8 <= RxBufferSize;
        EXPECT_EQ(Check(reply, 0x8013, RxBufferSize), fits) << length;
        EXPECT_FALSE(Check(reply, 0x8013, 8)) << length;
    }
    // A count beyond the receive buffer is taken as its end.
    std::vector<uint8_t> buffer(RxBufferSize, 0xA4);
    buffer[0] = 0xA1;
    buffer[1] = 0x80;
    buffer[2] = 0x13;
    buffer[3] = 0xFF;
    buffer[4] = 0xF7;
    EXPECT_FALSE(CheckReplyFrame(buffer.data(), 0x8013, 0xFFFF));
    buffer[3] = 0x07;
    buffer[4] = 0xF8;
    EXPECT_TRUE(CheckReplyFrame(buffer.data(), 0x8013, 0xFFFF));

    // Bytes past the 2048 are never part of a reply, even where the memory
    // behind the buffer would complete one.
    std::vector<uint8_t> beyond(2 * RxBufferSize, 0xA4);
    beyond[0] = 0xA1;
    beyond[1] = 0x80;
    beyond[2] = 0x13;
    beyond[3] = 0x07;
    beyond[4] = 0xF9;  // 2041 bytes: the end byte would be byte 2048
    for (uint16_t count : {uint16_t(2049), uint16_t(3000), uint16_t(0xFFFF)})
        EXPECT_FALSE(CheckReplyFrame(beyond.data(), 0x8013, count)) << count;
}

}  // namespace
