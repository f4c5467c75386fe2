/*
 * Defines the shared globals declared in Globals.h, all starting at zero except EnglishUi, which
 * starts with English.
 */
#include "app/Globals.h"

TSerialPort SerialPort;
TForm1* Form1 = nullptr;

uint8_t EnglishUi = 1;

uint8_t JobState = 0;
uint8_t JobBusy = 0;
uint16_t WaitTicks = 0;
uint8_t RetryCount = 0;
uint16_t PacketIndex = 0;
uint16_t PacketCount = 0;
uint8_t RxBuffer[RxBufferSize] = {};
uint16_t RxCount = 0;
// Stays 0 until ReadSelectedBaud finds a listed entry selected.
uint32_t SelectedBaud = 0;

uint8_t FontImage[FontImageSize] = {};
uint32_t FontFileLength = 0;
uint8_t McuImage[McuImageSize] = {};
uint8_t McuHeader[McuHeaderSize] = {};
uint32_t McuDataLength = 0;

uint32_t FrameLength = 0;

int32_t BtPortNumber = 0;
uint16_t BtDelayTicks = 0;
