// What the three upgrade jobs share: the line settings every job opens the
// port with, and the common head of a job start.
#pragma once
#include "app/Messages.h"
#include "platform/wintypes.h"

#include <cstdint>
#include <optional>

class TForm1;

// Every job opens at 19200; the font and MCU jobs switch to SelectedBaud later.
constexpr uint32_t JobBaudRate = 19200;
constexpr uint8_t JobParity = NOPARITY;
constexpr uint8_t JobDataBits = 8;
constexpr uint8_t JobStopBits = ONESTOPBIT;
constexpr uint32_t JobEventMask = EV_RXCHAR | EV_TXEMPTY;
constexpr uint32_t JobBufferSize = 2048;

// The common head of a job start, in this order: nothing at all while a job
// runs; ReadSelectedBaud; ReadSelectedPort (with "None" its message and the
// end); SerialPort.Open with the job line settings, and on failure the
// openFailed message and the end. After a successful open WaitTicks and
// RetryCount are set to 0, so that every job gets its three full tries.
// Returns the COM number of the open port, or nullopt when the start ends.
// When portTried is given it receives the COM number before the open is
// tried, so it holds that number also when the open fails.
std::optional<int32_t> OpenJobPort(TForm1& form, MessageId openFailed,
                                   int32_t* portTried = nullptr);

// All 2048 bytes of RxBuffer set to 0, and RxCount 0.
void ClearRxBuffer();
