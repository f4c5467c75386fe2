// The raw packets of the MCU job.
#include "app/Globals.h"
#include "app/McuPackets.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Baud set packets differ only in their last byte. It is '1' to '4' for the four listed speeds and
// 0 for any other, as 9600 shows.
TEST(PacketBytes, FixedPackets)
{
    const struct {
        const char* what;
        Packet packet;
        Bytes bytes;
    } cases[] = {
        {"baud set 19200", BaudSetPacket(19200), {0x42, 0x50, 0x53, 0x53, 0x45, 0x54, 0x31}},
        {"baud set 38400", BaudSetPacket(38400), {0x42, 0x50, 0x53, 0x53, 0x45, 0x54, 0x32}},
        {"baud set 57600", BaudSetPacket(57600), {0x42, 0x50, 0x53, 0x53, 0x45, 0x54, 0x33}},
        {"baud set 115200", BaudSetPacket(115200), {0x42, 0x50, 0x53, 0x53, 0x45, 0x54, 0x34}},
        {"baud set unlisted", BaudSetPacket(9600), {0x42, 0x50, 0x53, 0x53, 0x45, 0x54, 0x00}},
        {"baud confirm", BaudConfirmPacket(), {0x42, 0x50, 0x53, 0x43, 0x4F, 0x4E, 0x46}},
        {"command C0", CommandC0Packet(), {0x20, 0x00, 0xC0, 0xD0}},
        {"command 40", Command40Packet(), {0x20, 0x00, 0x40, 0xD0}},
        {"end mark", EndMarkPacket(), {0x45}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.packet, c.bytes) << c.what;
}

TEST(PacketBytes, BaudTestPattern)
{
    // The test pattern is 0x42 ('B') followed by every byte value from 0 to 255 once: 257 bytes.
    const Packet packet = BaudTestPacket();
    ASSERT_EQ(packet.size(), 257u);
    EXPECT_EQ(packet[0], 0x42);
    for (int k = 1; k <= 256; ++k)
        EXPECT_EQ(packet[k], k - 1);
}

TEST(PacketBytes, IdCodeFromHeaderBytes29To35)
{
    uint8_t header[36];
    for (int i = 0; i < 36; ++i)
        header[i] = static_cast<uint8_t>(0xA0 + i);  // bytes outside 29..35 must not show
    // The ID packet is 0x48, the seven ID bytes from header bytes 29 to 35, then the sum of those
    // eight bytes.
    EXPECT_EQ(IdCodePacket(header),
              (Bytes{0x48, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3,
                     static_cast<uint8_t>(0x48 + 0xBD + 0xBE + 0xBF + 0xC0 + 0xC1 + 0xC2 + 0xC3)}));

    std::fill(header + 29, header + 36, 0xFF);
    const Packet wrapped = IdCodePacket(header);
    EXPECT_EQ(wrapped.size(), 9u);
    // Only the sum's low byte is kept, so the packet stays 9 bytes long.
    EXPECT_EQ(wrapped[8], 0x41);  // 0x48 + 7 * 0xFF = 0x741
}

// An image holding one record at index 0 with the given address bytes.
std::unique_ptr<uint8_t[]> ImageWithRecord(uint16_t index, Bytes address, uint8_t fill)
{
    // Filling the image with 0xEE makes any byte taken from outside the record stand out. The
    // record at index lies at 36 + 261 * index.
    auto image = std::make_unique<uint8_t[]>(McuImageSize);
    std::fill(image.get(), image.get() + McuImageSize, 0xEE);
    uint8_t* r = image.get() + 36 + 261 * index;
    std::copy(address.begin(), address.end(), r);
    std::fill(r + 4, r + 260, fill);
    return image;
}

TEST(PacketBytes, PageAddressBytes)
{
    const struct {
        Bytes record;  // record bytes 0..3 in file order
        uint8_t first, second;
    } cases[] = {
        {{0x00, 0x12, 0x00, 0x00}, 0x00, 0x12},  // 0x1200
        {{0x34, 0x12, 0x00, 0x00}, 0x34, 0x12},  // below 0xFFFF: low byte first
        {{0xFE, 0xFF, 0x00, 0x00}, 0xFE, 0xFF},
        {{0xFF, 0xFF, 0x00, 0x00}, 0x00, 0x00},  // exactly 0xFFFF
        {{0x00, 0x00, 0x01, 0x00}, 0x01, 0x00},  // 0x10000
        {{0x00, 0x34, 0x12, 0x00}, 0x12, 0x34},
        {{0x04, 0x03, 0x02, 0x01}, 0x02, 0x03},  // bits 24..31 only compared
        {{0xFF, 0xFF, 0x00, 0x01}, 0x00, 0xFF},  // above 0xFFFF by its top byte
    };
    // Below 0xFFFF, packet bytes 1 and 2 are record bytes 0 and 1 as stored. Above it they are
    // address bits 16..23 and then 8..15. For example, record 00 34 12 00 gives 12 34.
    for (const auto& c : cases) {
        auto image = ImageWithRecord(0, c.record, 0);
        const Packet packet = McuPagePacket(0, image.get());
        ASSERT_EQ(packet.size(), 261u);
        EXPECT_EQ(packet[1], c.first) << int(c.record[0]) << " " << int(c.record[1]);
        EXPECT_EQ(packet[2], c.second) << int(c.record[0]) << " " << int(c.record[1]);
    }
}

TEST(PacketBytes, PageLayoutAndSum)
{
    auto image = ImageWithRecord(0, {0x00, 0x12, 0x00, 0x00}, 0x00);
    // Layout: 'P', the two address bytes, 0xFF, 256 data bytes, then the low byte of the sum of
    // bytes 0 to 259.
    Bytes expected{0x50, 0x00, 0x12, 0xFF};
    expected.resize(260, 0x00);
    expected.push_back(0x61);  // 0x50 + 0x12 + 0xFF = 0x161
    EXPECT_EQ(McuPagePacket(0, image.get()), expected);
}

TEST(PacketBytes, PageTakesRecordBytes4To259Only)
{
    auto image = ImageWithRecord(2, {0x00, 0x40, 0x00, 0x00}, 0x00);
    // Record 2 starts at 36 + 2 * 261 = 558.
    uint8_t* r = image.get() + 558;  // record 2
    for (int i = 4; i < 260; ++i)
        r[i] = static_cast<uint8_t>(i);
    const Packet before = McuPagePacket(2, image.get());
    EXPECT_EQ(before[2], 0x40);
    for (int i = 4; i < 260; ++i)
        EXPECT_EQ(before[i], i & 0xFF);
    EXPECT_EQ(before[260], 0x0F);  // 0x50 + 0x40 + 0xFF + (0 + 1 + ... + 255) = 0x810F

    r[260] ^= 0xFF;  // the record's last byte (image byte 818) is never sent
    EXPECT_EQ(McuPagePacket(2, image.get()), before);
}

TEST(PacketBytes, RecordsBeyondTheImageAreNotBuilt)
{
    auto image = std::make_unique<uint8_t[]>(McuImageSize);
    // Index 501 still fits inside McuImageSize, so it builds a page. From 502 up, including
    // 0xFFFF, the packet is empty.
    EXPECT_EQ(McuPagePacket(501, image.get()).size(), 261u);  // last record of a full image
    EXPECT_TRUE(McuPagePacket(502, image.get()).empty());
    EXPECT_TRUE(McuPagePacket(0xFFFF, image.get()).empty());
}

TEST(PacketBytes, PageCountFromDataLength)
{
    const struct {
        uint32_t dataLength;
        uint16_t pages;
    } cases[] = {{0, 0},   {1, 0},   {259, 0},     {260, 1},      {261, 1},
                 {520, 1}, {521, 2}, {3 * 261, 3}, {131036, 502}, {502 * 261 - 1, 502}};
    for (const auto& c : cases)
        EXPECT_EQ(McuPageCount(c.dataLength), c.pages) << c.dataLength;
}

TEST(PacketBytes, SendersClearRxCount)
{
    void (*const senders[])() = {
        [] { SendBaudSet(38400); },
        SendBaudTest,
        SendBaudConfirm,
        SendIdCode,
        SendCommandC0,
        SendCommand40,
        [] { SendMcuPage(0, McuImage); },
        SendEndMark,
    };
    // Each sender is run with RxCount at 9 and must leave it at 0. The reply to the packet just
    // sent is then counted from zero.
    for (auto send : senders) {
        RxCount = 9;
        send();
        EXPECT_EQ(RxCount, 0);
    }
}

}  // namespace
