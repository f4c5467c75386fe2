// The hidden test control (Button7, never visible): opens COM3 as a
// Bluetooth module's BCSP link would be opened and sends one link
// establishment sync packet. It is not a job: it neither tests nor sets
// JobBusy, awaits no answer and leaves the port open.
#include "app/Globals.h"
#include "app/JobFrame.h"
#include "app/Main.h"

#include <cstdint>

namespace {

constexpr int32_t BcspPort = 3;
constexpr uint32_t BcspBaudRate = 38400;
constexpr uint8_t BcspDataBits = 8;
constexpr uint32_t BcspEventMask = EV_RXCHAR | EV_TXEMPTY;
constexpr uint32_t BcspBufferSize = 2048;

// One SLIP-framed BCSP packet: header 40 41 00 with its checksum 7E, the
// sync message DA DC ED ED, the packet CRC A9 7A. Nothing in it needs
// escaping.
constexpr uint8_t BcspSync[12] = {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDA,
                                  0xDC, 0xED, 0xED, 0xA9, 0x7A, 0xC0};

// RxCount has been set to 0 by the caller.
void SendBcspSync()
{
    SerialPort.Send(BcspSync, sizeof BcspSync);
}

}  // namespace

void TForm1::Button7Click(TObject*)
{
    if (!SerialPort.Open(Handle(), BcspPort, BcspBaudRate, EVENPARITY, BcspDataBits, ONESTOPBIT,
                         BcspEventMask, BcspBufferSize))
        return;
    ClearRxBuffer();
    JobState = 0;
    SerialPort.StartThread();
    SendBcspSync();
}
