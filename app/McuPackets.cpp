/*
 * Builds the packets of the MCU upgrade exchange and sends them. Each builder returns a fresh
 * Packet, and each Send function passes it through SendPacket, which clears RxCount and writes the
 * whole packet to SerialPort in one call. Page packets read their address and data from the loaded
 * *.fot image, and the ID code packet reads from McuHeader. Nothing here waits for a reply.
 */
#include "app/McuPackets.h"

#include "app/BaudRates.h"
#include "app/Globals.h"

#include <cstring>

namespace {

constexpr uint32_t IdCodeOffset = 29;
constexpr uint32_t IdCodeLength = 7;

void SendPacket(const Packet& packet)
{
    // Cleared before the bytes go out, so whatever is counted afterwards came after this packet
    // was handed to the port.
    RxCount = 0;
    SerialPort.Send(packet.data(), static_cast<uint16_t>(packet.size()));
}

}  // namespace

uint8_t BaudDigit(uint32_t baudRate)
{
    const uint8_t number = BaudNumber(baudRate);
    // A table number of 3, for example, becomes the ASCII digit '3' (0x33).
    return number == 0 ? 0x00 : static_cast<uint8_t>('0' + number);
}

Packet BaudSetPacket(uint32_t baudRate)
{
    return {'B', 'P', 'S', 'S', 'E', 'T', BaudDigit(baudRate)};
}

Packet BaudTestPacket()
{
    // 257 bytes: 'B', then every byte value from 0 to 255 once, in rising order.
    Packet packet(257);
    packet[0] = 'B';
    for (uint32_t k = 1; k <= 256; ++k)
        packet[k] = static_cast<uint8_t>(k - 1);
    return packet;
}

Packet BaudConfirmPacket()
{
    return {'B', 'P', 'S', 'C', 'O', 'N', 'F'};
}

Packet IdCodePacket(const uint8_t* header)
{
    Packet packet(1 + IdCodeLength + 1);
    packet[0] = 'H';
    uint8_t sum = packet[0];
    for (uint32_t i = 0; i < IdCodeLength; ++i) {
        packet[1 + i] = header[IdCodeOffset + i];
        sum = static_cast<uint8_t>(sum + packet[1 + i]);
    }
    packet[1 + IdCodeLength] = sum;
    return packet;
}

Packet CommandC0Packet()
{
    return {0x20, 0x00, 0xC0, 0xD0};
}

Packet Command40Packet()
{
    return {0x20, 0x00, 0x40, 0xD0};
}

Packet McuPagePacket(uint16_t index, const uint8_t* image)
{
    // Records follow the header 261 bytes apart, so record 2 starts at McuHeaderSize + 522.
    const uint32_t record = McuHeaderSize + McuRecordSize * index;
    if (record + McuRecordPageBytes > McuImageSize)
        return {};
    const uint8_t* r = image + record;
    const uint32_t address =
        uint32_t{r[0]} | uint32_t{r[1]} << 8 | uint32_t{r[2]} << 16 | uint32_t{r[3]} << 24;
    Packet packet(McuPageSize, 0);
    packet[0] = 'P';
    // Below 0xFFFF the low address byte leads; above it bits 16..23 do;
    // 0xFFFF itself leaves both bytes 0.
    if (address < 0xFFFF) {
        packet[1] = r[0];
        packet[2] = r[1];
    } else if (address > 0xFFFF) {
        packet[1] = r[2];
        packet[2] = r[1];
    }
    packet[3] = 0xFF;
    std::memcpy(packet.data() + McuPageHeadSize, r + McuRecordAddressSize, McuRecordDataSize);
    // The checksum goes in byte 260, the last one, and covers bytes 0 to 259: 'P', both address
    // bytes, 0xFF and the 256 data bytes.
    const uint32_t sumAt = McuPageHeadSize + McuRecordDataSize;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < sumAt; ++i)
        sum = static_cast<uint8_t>(sum + packet[i]);
    packet[sumAt] = sum;
    return packet;
}

Packet EndMarkPacket()
{
    return {'E'};
}

uint16_t McuPageCount(uint32_t dataLength)
{
    // Record i needs bytes up to 261 i + 260, so the count is (dataLength + 1) / 261: 260 or 520
    // bytes give one page, and 521 give two.
    return static_cast<uint16_t>((dataLength + 1) / McuRecordSize);
}

void SendBaudSet(uint32_t baudRate)
{
    SendPacket(BaudSetPacket(baudRate));
}
void SendBaudTest()
{
    SendPacket(BaudTestPacket());
}
void SendBaudConfirm()
{
    SendPacket(BaudConfirmPacket());
}
void SendIdCode()
{
    SendPacket(IdCodePacket(McuHeader));
}
void SendCommandC0()
{
    SendPacket(CommandC0Packet());
}
void SendCommand40()
{
    SendPacket(Command40Packet());
}
void SendEndMark()
{
    SendPacket(EndMarkPacket());
}

void SendMcuPage(uint16_t index, const uint8_t* image)
{
    const Packet packet = McuPagePacket(index, image);
    if (!packet.empty())
        SendPacket(packet);
}
