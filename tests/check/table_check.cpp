// Compares the ScrambleTable linked into this program with the 256 bytes of
// the table file named on the command line: exit status 0 when they are the
// same, 1 (naming the first difference) when not.
#include "app/UpgradeFiles.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TABLE-FILE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    char file[256];
    if (!in.read(file, sizeof file) || in.peek() != EOF) {
        std::fprintf(stderr, "%s: not a readable 256-byte file\n", argv[1]);
        return 1;
    }
    for (size_t i = 0; i < 256; ++i)
        if (ScrambleTable[i] != static_cast<uint8_t>(file[i])) {
            std::fprintf(stderr, "entry %zu: built in 0x%02X, file 0x%02X\n", i, ScrambleTable[i],
                         static_cast<uint8_t>(file[i]));
            return 1;
        }
    std::printf("the built-in table equals %s\n", argv[1]);
    return 0;
}
