// Loading the upgrade files into their fixed buffers, and the scrambling of
// *.pack data. The three choosers are TForm1's Button5Click (*.fot),
// Button6Click (*.pack) and Button8Click (*.dfu), in UpgradeFiles.cpp.
#pragma once
#include "app/Globals.h"
#include "app/McuPackets.h"

#include <cstdint>
#include <string>

// The shortest *.fot accepted: its header and the bytes of one page record
// that a page is sent from.
constexpr uint32_t McuSmallestFile = McuHeaderSize + McuRecordPageBytes;

// The XOR table for *.pack data, built into the program.
extern const uint8_t ScrambleTable[256];

// Reads the file at exactly this path into dest. Returns its length when it
// fits (0 for an empty file), and 1 when it is longer than capacity or is not
// a regular file (a FIFO or device); dest is then untouched. Reads at most
// capacity + 1 bytes. Raises EFOpenError, naming the path and the system's
// reason, when the file cannot be opened or read, or is a folder.
uint32_t LoadFileToBuffer(const std::string& path, uint8_t* dest, uint32_t capacity);

// Byte i of buffer becomes itself XOR entry (i mod 256) of the table.
void ScrambleBuffer(uint8_t* buffer, uint32_t length, const uint8_t (&table)[256]);
void ScrambleBuffer(uint8_t* buffer, uint32_t length);  // with ScrambleTable
