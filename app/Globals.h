// Module-level state of the upgrade tool, shared by the window, the file
// choosers and the three upgrade jobs. All of it is used on the GUI thread
// only (received bytes reach RxBuffer through a synchronous window message).
#pragma once
#include "serial/Serialport.h"

#include <cstdint>

class TForm1;

// The one serial port object, made before the window and destroyed after it.
extern TSerialPort SerialPort;
extern TForm1* Form1;

// 1: English captions and messages, 0: Chinese.
extern uint8_t EnglishUi;

// Shared job state.
extern uint8_t JobState;
extern uint8_t JobBusy;
extern uint16_t WaitTicks;
extern uint8_t RetryCount;
extern uint16_t PacketIndex;
extern uint16_t PacketCount;
constexpr uint32_t RxBufferSize = 2048;
extern uint8_t RxBuffer[RxBufferSize];
extern uint16_t RxCount;
extern uint32_t SelectedBaud;

// Upgrade files.
constexpr uint32_t FontImageSize = 1048576;
constexpr uint32_t McuImageSize = 131072;
constexpr uint32_t McuHeaderSize = 36;
extern uint8_t FontImage[FontImageSize];
extern uint32_t FontFileLength;
extern uint8_t McuImage[McuImageSize];
extern uint8_t McuHeader[McuHeaderSize];
extern uint32_t McuDataLength;

// The A1 frame last built.
extern uint32_t FrameLength;

// Bluetooth job.
extern int32_t BtPortNumber;
extern uint16_t BtDelayTicks;
