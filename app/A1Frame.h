// A1 frames: the framed requests the tool sends to the radio and the test
// of the radio's framed replies.
//
// Layout (multi-byte fields big-endian):
//   A1 | command(2) | payload length L(2) | payload(L) | sum of payload(2) | A4
// The radio answers a request with the request's command plus 0x8000.
#pragma once
#include <cstdint>
#include <vector>

// Request commands.
constexpr uint16_t CmdStart = 0x12;
constexpr uint16_t CmdFontBlock = 0x13;
constexpr uint16_t CmdMcuStart = 0x14;
constexpr uint16_t CmdBaud = 0x15;
constexpr uint16_t CmdFontEnd = 0x16;
constexpr uint16_t CmdBtStart = 0x17;
constexpr uint16_t CmdBtSecond = 0x18;
constexpr uint16_t ReplyBit = 0x8000;

constexpr uint16_t FontBlockSize = 1024;
// A frame buffer of 2048 bytes holds a font block of at most this size.
constexpr uint16_t MaxFontBlockSize = 2048 - 16;

// Copies the first run to dest and the second run right behind it; returns
// the total length.
uint16_t JoinBytes(const uint8_t* first, uint8_t* dest, uint16_t firstLength, const uint8_t* second,
                   uint16_t secondLength);

// Writes the whole frame into dest, which holds at least length + 8 bytes;
// returns length + 8.
uint16_t BuildFrame(uint8_t* dest, uint16_t command, const uint8_t* payload, uint16_t length);

// The one-byte code of frame 0x15; a rate outside the table gives 0.
uint8_t BaudCode(uint32_t baudRate);

// The bytes of each request, as the senders below hand them to the port.
std::vector<uint8_t> CommandFrameBytes(uint16_t command);
std::vector<uint8_t> BaudFrameBytes(uint32_t baudRate, uint16_t command);
// Empty when blockSize exceeds MaxFontBlockSize. Reads image bytes
// index * blockSize to index * blockSize + blockSize - 1.
std::vector<uint8_t> FontBlockFrameBytes(uint16_t index, uint16_t blockSize, uint32_t totalLength,
                                         const uint8_t* image);

// Senders: store the frame's length in FrameLength, set RxCount to 0 and hand
// the frame to SerialPort.
void SendCommandFrame(uint16_t command);
// The same frame as SendCommandFrame: a resend differs only in its caller.
void ResendCommandFrame(uint16_t command);
void SendBaudFrame(uint32_t baudRate, uint16_t command);
// Sends nothing when blockSize exceeds MaxFontBlockSize.
void SendFontBlock(uint16_t index, uint16_t blockSize, uint32_t totalLength, const uint8_t* image);

// True when the first count bytes of buffer begin with a complete A1 frame
// carrying the expected command. Payload and checksum are not examined.
// Reads no byte at or past count, nor past the 2048-byte receive buffer.
bool CheckReplyFrame(const uint8_t* buffer, uint16_t expectedCommand, uint16_t count);
