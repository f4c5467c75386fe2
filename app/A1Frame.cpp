/*
 * Builds the A1 request frames, hands them to SerialPort and tests the radio's replies. Each
 * request builder passes its payload to FrameOf, which copies it with JoinBytes and wraps it with
 * BuildFrame. SendFrame stores the frame length in FrameLength and sets RxCount to 0 before
 * sending, so the reply collects from the start of RxBuffer. CheckReplyFrame then reads that
 * buffer.
 */
#include "app/A1Frame.h"

#include "app/BaudRates.h"
#include "app/Globals.h"

#include <cstring>

uint16_t JoinBytes(const uint8_t* first, uint8_t* dest, uint16_t firstLength, const uint8_t* second,
                   uint16_t secondLength)
{
    // A zero length skips its copy, so an empty run may come with a null pointer, as FrameOf
    // passes for the second run.
    if (firstLength > 0)
        std::memcpy(dest, first, firstLength);
    if (secondLength > 0)
        std::memcpy(dest + firstLength, second, secondLength);
    return static_cast<uint16_t>(firstLength + secondLength);
}

// With command 0x12 and no payload the frame is A1 00 12 00 00 00 00 A4, and the result is 8.
uint16_t BuildFrame(uint8_t* dest, uint16_t command, const uint8_t* payload, uint16_t length)
{
    dest[0] = 0xA1;
    dest[1] = static_cast<uint8_t>(command >> 8);
    dest[2] = static_cast<uint8_t>(command);
    dest[3] = static_cast<uint8_t>(length >> 8);
    dest[4] = static_cast<uint8_t>(length);
    uint16_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        dest[5 + i] = payload[i];
        // The checksum is the plain byte sum, wrapping modulo 65536.
        sum = static_cast<uint16_t>(sum + payload[i]);
    }
    dest[5 + length] = static_cast<uint8_t>(sum >> 8);
    dest[6 + length] = static_cast<uint8_t>(sum);
    dest[7 + length] = 0xA4;
    return static_cast<uint16_t>(length + 8);
}

uint8_t BaudCode(uint32_t baudRate)
{
    // A listed rate gives its position plus one; for example, 115200 gives 4.
    return BaudNumber(baudRate);  // 0 for 9600 and every unlisted rate
}

namespace {

// Payload through an intermediate copy (JoinBytes, second run empty) into a
// frame, as every request is assembled.
std::vector<uint8_t> FrameOf(uint16_t command, const uint8_t* payload, uint16_t length)
{
    // At least one byte, so joined.data() points to storage even when the payload is empty.
    std::vector<uint8_t> joined(length > 0 ? length : 1);
    const uint16_t joinedLength = JoinBytes(payload, joined.data(), length, nullptr, 0);
    // Eight bytes more than the payload for the start mark, command, length, checksum and end
    // mark.
    std::vector<uint8_t> frame(joinedLength + 8u);
    BuildFrame(frame.data(), command, joined.data(), joinedLength);
    return frame;
}

void SendFrame(const std::vector<uint8_t>& frame)
{
    // RxCount goes to 0 before the send, so the reply is stored from RxBuffer[0], where the reply
    // test reads.
    FrameLength = static_cast<uint32_t>(frame.size());
    RxCount = 0;
    SerialPort.Send(frame.data(), static_cast<uint16_t>(FrameLength));
}

}  // namespace

std::vector<uint8_t> CommandFrameBytes(uint16_t command)
{
    return FrameOf(command, nullptr, 0);
}

std::vector<uint8_t> BaudFrameBytes(uint32_t baudRate, uint16_t command)
{
    const uint8_t code = BaudCode(baudRate);
    return FrameOf(command, &code, 1);
}

std::vector<uint8_t> FontBlockFrameBytes(uint16_t index, uint16_t blockSize, uint32_t totalLength,
                                         const uint8_t* image)
{
    // The largest block, 2032, plus the 8 payload header bytes and the 8 frame bytes makes 2048.
    if (blockSize > MaxFontBlockSize)
        return {};
    std::vector<uint8_t> payload(blockSize + 8u);
    payload[0] = static_cast<uint8_t>(index >> 8);
    payload[1] = static_cast<uint8_t>(index);
    payload[2] = static_cast<uint8_t>(totalLength >> 24);
    payload[3] = static_cast<uint8_t>(totalLength >> 16);
    payload[4] = static_cast<uint8_t>(totalLength >> 8);
    payload[5] = static_cast<uint8_t>(totalLength);
    payload[6] = static_cast<uint8_t>(blockSize >> 8);
    payload[7] = static_cast<uint8_t>(blockSize);
    // The product is widened first: index 1023 with 1024-byte blocks gives offset 1047552, past
    // what uint16_t holds.
    const uint32_t offset = uint32_t{index} * blockSize;
    if (blockSize > 0)
        std::memcpy(payload.data() + 8, image + offset, blockSize);
    // For a 1024-byte block the payload is 1032 bytes, giving a 1040-byte frame.
    return FrameOf(CmdFontBlock, payload.data(), static_cast<uint16_t>(payload.size()));
}

void SendCommandFrame(uint16_t command)
{
    SendFrame(CommandFrameBytes(command));
}

void ResendCommandFrame(uint16_t command)
{
    SendFrame(CommandFrameBytes(command));
}

void SendBaudFrame(uint32_t baudRate, uint16_t command)
{
    SendFrame(BaudFrameBytes(baudRate, command));
}

void SendFontBlock(uint16_t index, uint16_t blockSize, uint32_t totalLength, const uint8_t* image)
{
    const std::vector<uint8_t> frame = FontBlockFrameBytes(index, blockSize, totalLength, image);
    if (!frame.empty())
        SendFrame(frame);
}

bool CheckReplyFrame(const uint8_t* buffer, uint16_t expectedCommand, uint16_t count)
{
    // Counts above the receive buffer's size are cut to 2048, so no read goes past RxBuffer.
    const uint32_t available = count < RxBufferSize ? count : RxBufferSize;
    if (available < 8)
        return false;
    if (buffer[0] != 0xA1)
        return false;
    if (buffer[1] != static_cast<uint8_t>(expectedCommand >> 8) ||
        buffer[2] != static_cast<uint8_t>(expectedCommand))
        return false;
    // The end mark sits at 7 + length; checking available against 8 + length first keeps that read
    // in range. An empty reply has its A4 at buffer[7].
    const uint32_t length = uint32_t{buffer[3]} * 256 + buffer[4];
    if (available < 8 + length)
        return false;
    return buffer[7 + length] == 0xA4;
}
