// The raw packets of the MCU program job: byte strings without framing, each
// handed to the port whole. The builders return the bytes; each sender sets
// RxCount to 0 and hands its packet to SerialPort.
#pragma once
#include <cstdint>
#include <vector>

using Packet = std::vector<uint8_t>;

// A record of a *.fot: 4-byte address, 256 data bytes, one unused byte. A
// page is sent from the record's first McuRecordPageBytes.
constexpr uint32_t McuRecordAddressSize = 4;
constexpr uint32_t McuRecordDataSize = 256;
constexpr uint32_t McuRecordPageBytes = McuRecordAddressSize + McuRecordDataSize;
constexpr uint32_t McuRecordSize = McuRecordPageBytes + 1;

// A page packet: 'P', two address bytes and 0xFF, the record's data bytes,
// and the low 8 bits of the sum of all that.
constexpr uint32_t McuPageHeadSize = 4;
constexpr uint32_t McuPageSize = McuPageHeadSize + McuRecordDataSize + 1;

// The ASCII digit of the baud set packet; 0 for a rate outside the table,
// which the radio does not take for a baud setting.
uint8_t BaudDigit(uint32_t baudRate);

Packet BaudSetPacket(uint32_t baudRate);
Packet BaudTestPacket();
Packet BaudConfirmPacket();
// "H", bytes 29 to 35 of header, the low 8 bits of the sum of the first eight.
Packet IdCodePacket(const uint8_t* header);
Packet CommandC0Packet();
Packet Command40Packet();
// The page of record index of image (an image of McuImageSize bytes); empty
// when the record's first McuRecordPageBytes lie beyond the image.
Packet McuPagePacket(uint16_t index, const uint8_t* image);
Packet EndMarkPacket();

// The number of records whose first McuRecordPageBytes lie within a data part of
// dataLength bytes (the file less its header).
uint16_t McuPageCount(uint32_t dataLength);

void SendBaudSet(uint32_t baudRate);
void SendBaudTest();
void SendBaudConfirm();
void SendIdCode();  // from McuHeader
void SendCommandC0();
void SendCommand40();
// Sends nothing for a record beyond the image.
void SendMcuPage(uint16_t index, const uint8_t* image);
void SendEndMark();
