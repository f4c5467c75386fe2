// Plain values and records that the application and the serial channel
// exchange with the platform layer: line-setting codes, event masks,
// message-box flags, window messages. Our own definitions; the numbers are
// the ones the radio tool has always used.
#pragma once
#include <cstdint>

// Parity codes.
constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;

// Stop-bit codes.
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t TWOSTOPBITS = 2;

// Port event mask bits.
constexpr uint32_t EV_RXCHAR = 0x0001;
constexpr uint32_t EV_TXEMPTY = 0x0004;

// Message-box flags.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONWARNING = 0x30;

// Window messages.
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_DEVICECHANGE = 0x0219;

// Device-change notices (WParam of WM_DEVICECHANGE) and the device type of
// the header that LParam points to.
constexpr uintptr_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uintptr_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr uint32_t DBT_DEVTYP_PORT = 3;

struct DEV_BROADCAST_HDR {
    uint32_t dbch_size;
    uint32_t dbch_devicetype;
    uint32_t dbch_reserved;
};

// One window message.
struct TMessage {
    unsigned Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

class TWindow;
using HWND = TWindow*;
