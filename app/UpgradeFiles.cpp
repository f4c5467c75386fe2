#include "app/UpgradeFiles.h"

#include "app/Globals.h"
#include "platform/file.h"
#include "platform/vcl/Exception.h"

#include <cstring>
#include <vector>

const uint8_t ScrambleTable[256] = {
#include "ScrambleTable.inc"
};

uint32_t LoadFileToBuffer(const std::string& path, uint8_t* dest, uint32_t capacity)
{
    // One byte beyond the capacity tells an over-long file without reading it all.
    std::vector<uint8_t> staging(size_t{capacity} + 1);
    const plat::FileRead read = plat::ReadFileUpTo(path, staging.data(), staging.size());
    if (read.status == plat::FileRead::Failed)
        throw EFOpenError(std::string(read.opened ? "Cannot read file \"" : "Cannot open file \"") +
                          path + "\": " + read.error);
    if (read.status == plat::FileRead::NotRegular || read.count > capacity)
        return 1;
    if (read.count > 0)
        std::memcpy(dest, staging.data(), read.count);
    return static_cast<uint32_t>(read.count);
}

void ScrambleBuffer(uint8_t* buffer, uint32_t length, const uint8_t (&table)[256])
{
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] ^= table[i % 256];
}

void ScrambleBuffer(uint8_t* buffer, uint32_t length)
{
    ScrambleBuffer(buffer, length, ScrambleTable);
}
