// Reading a file whole into memory, bounded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

struct FileRead {
    enum Status {
        Read,        // count bytes read: the whole file, or the first `limit` of a longer one
        NotRegular,  // a FIFO, device or socket: nothing read
        Failed,      // could not be opened or read, or a folder: error holds the reason
    };
    Status status = Failed;
    size_t count = 0;
    bool opened = false;  // with Failed: the open succeeded and a read failed
    std::string error;
};

// Opens exactly `path` (no conversion) for reading and reads at most `limit`
// bytes into dest. A path that is not a regular file is refused before it is
// opened; one swapped in after that look is still not read, and the open
// does not wait for a FIFO's writer or a device's carrier.
FileRead ReadFileUpTo(const std::string& path, uint8_t* dest, size_t limit);

}  // namespace plat
