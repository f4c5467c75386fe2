// The tests' font library table, read from its file (TEST_SCRAMBLE_TABLE),
// and a *.pack as the tool must send it when built with that table. Neither
// uses the tool's own scrambling code.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace testsupport {

const std::array<uint8_t, 256>& TestScrambleTable();

// Byte i XOR entry (i mod 256) of the tests' table.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> file);

}  // namespace testsupport
