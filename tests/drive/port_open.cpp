// Opens a port's device as the tool does and says whether it got it:
// exit status 0 when it did, 1 when it was refused, 2 on wrong use. For
// tests that need the open made by another process, in a namespace of its
// own.
#include "platform/comport.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s device\n", argv[0]);
        return 2;
    }
    auto device = plat::MakeTtyComDevice();
    if (!device->Open(argv[1]))
        return 1;
    device->Close();
    return 0;
}
