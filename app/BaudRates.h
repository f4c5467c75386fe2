// The line speeds the radio can be switched to, in the order of their codes.
// Entry i is item i of the baud list, is announced in frame 0x15 as code
// i + 1 and in the "BPSSET" packet as the digit '1' + i.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t BaudRates[] = {19200, 38400, 57600, 115200};
constexpr size_t BaudRateCount = sizeof BaudRates / sizeof BaudRates[0];

// The position of rate in BaudRates plus one; 0 for a rate outside the table.
constexpr uint8_t BaudNumber(uint32_t rate)
{
    for (size_t i = 0; i < BaudRateCount; ++i)
        if (BaudRates[i] == rate)
            return static_cast<uint8_t>(i + 1);
    return 0;
}
