/*
 * Reads the tests' 256-byte table once, on first use, and XORs a file with it repeated every 256
 * bytes.
 */
#include "tests/support/Scramble.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {

const std::array<uint8_t, 256>& TestScrambleTable()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        std::ifstream in(TEST_SCRAMBLE_TABLE, std::ios::binary);
        // Rejects a file shorter or longer than 256 bytes; peek finds any byte past the last.
        if (!in.read(reinterpret_cast<char*>(t.data()), t.size()) || in.peek() != EOF)
            throw std::runtime_error(
                "the tests' table is not a 256-byte file: " TEST_SCRAMBLE_TABLE);
        return t;
    }();
    return table;
}

std::vector<uint8_t> Scrambled(std::vector<uint8_t> file)
{
    const std::array<uint8_t, 256>& table = TestScrambleTable();
    for (size_t i = 0; i < file.size(); ++i)
        file[i] ^= table[i % 256];
    return file;
}

}  // namespace testsupport
