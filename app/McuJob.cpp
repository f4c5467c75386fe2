// The MCU program job: writes the loaded *.fot into the radio's
// microcontroller. Button2Click starts it, CheckTimer2 (the checker) accepts
// each reply, counts time-outs and resends, and FlashTimer (the one-shot
// sender) sends the next request after an accepted reply.
#include "app/A1Frame.h"
#include "app/JobFrame.h"
#include "app/Main.h"
#include "app/McuPackets.h"
#include "app/Messages.h"

#include <iterator>

namespace {

// The states of JobState: each names the request whose reply it waits for.
enum McuState : uint8_t {
    WaitStart = 0,        // A1 frame 0x12, sent by the start
    WaitMcuStart = 1,     // A1 frame 0x14
    WaitBaudSet = 2,      // "BPSSET" with the baud digit, at 19200
    WaitBaudTest = 3,     // the 257-byte test pattern, at the chosen rate
    WaitBaudConfirm = 4,  // "BPSCONF"
    WaitIdCode = 5,       // 'H', the ID code of the file, its sum
    WaitCommandC0 = 6,    // 20 00 C0 D0
    WaitCommand40 = 7,    // 20 00 40 D0
    WaitPage = 8,         // page PacketIndex - 1
    WaitEndMark = 9,      // 'E'
};

constexpr uint16_t McuTimeOutTicks = 100;
constexpr uint8_t McuMaxTimeOuts = 3;
constexpr uint16_t BaudTestEchoLength = 257;
constexpr uint8_t Ack = 0x06;
constexpr uint8_t IdRefused = 0x45;

struct McuStep {
    bool (*accepted)();  // the reply test of the state
    void (*resend)();    // what goes out again on a time-out
};

// One row per state, in state order.
const McuStep McuSteps[] = {
    {[] { return CheckReplyFrame(RxBuffer, CmdStart | ReplyBit, RxCount); },
     [] { SendCommandFrame(CmdStart); }},
    {[] { return CheckReplyFrame(RxBuffer, CmdMcuStart | ReplyBit, RxCount); },
     [] { SendCommandFrame(CmdMcuStart); }},
    {[] { return RxBuffer[0] == 'B'; }, [] { SendBaudSet(SelectedBaud); }},
    {[] { return RxBuffer[0] == 'B' && RxBuffer[1] == 0x00 && RxCount == BaudTestEchoLength; },
     [] { SendBaudTest(); }},
    {[] { return RxBuffer[0] == 'C'; }, [] { SendBaudConfirm(); }},
    {[] { return RxBuffer[0] == Ack; }, [] { SendIdCode(); }},
    {[] { return RxBuffer[0] == 0x20; }, [] { SendCommandC0(); }},
    {[] { return RxBuffer[0] == 0x20; }, [] { SendCommand40(); }},
    {[] { return RxBuffer[0] == 'P' && RxBuffer[3] == 0xFF; },
     [] { SendMcuPage(static_cast<uint16_t>(PacketIndex - 1), McuImage); }},
    {[] { return RxBuffer[0] == Ack; }, [] { SendEndMark(); }},
};
static_assert(std::size(McuSteps) == WaitEndMark + 1);

}  // namespace

void TForm1::Button2Click(TObject*)
{
    if (!OpenJobPort(*this, MessageId::OpenFailedMcu))
        return;
    // A length of 0 or 1 means no file; the port stays open until the next open.
    if (McuDataLength == 0 || McuDataLength == 1) {
        ShowUserMessage(MessageId::NoUpgradeFile);
        return;
    }
    JobState = WaitStart;
    ClearRxBuffer();
    SerialPort.StartThread();
    Button2->SetEnabled(false);
    ProgressBar1->SetPosition(0);
    PacketIndex = 0;
    PacketCount = McuPageCount(McuDataLength);
    ProgressBar1->SetMax(PacketCount);
    SendCommandFrame(CmdStart);
    CheckTimer2->SetEnabled(true);
    JobBusy = 1;
}

void TForm1::CheckTimer2Timer(TObject*)
{
    if (JobState > WaitEndMark)
        return;
    if (++WaitTicks >= McuTimeOutTicks) {
        // A time-out looks at no reply, even one that is complete by now.
        ++RetryCount;
        WaitTicks = 0;
        if (RetryCount >= McuMaxTimeOuts) {
            RetryCount = 0;
            SerialPort.Close();
            JobBusy = 0;
            Button2->SetEnabled(true);
            CheckTimer2->SetEnabled(false);
            FlashTimer->SetEnabled(false);
            Timer1->SetEnabled(false);
            // The status area keeps what the animation last drew.
            ShowUserMessage(MessageId::TimeOut);
            return;
        }
        McuSteps[JobState].resend();
        return;
    }

    if (McuSteps[JobState].accepted()) {
        if (JobState == WaitEndMark) {
            // WaitTicks keeps the ticks of this last wait.
            RxCount = 0;
            SerialPort.Close();
            FlashTimer->SetEnabled(false);
            CheckTimer2->SetEnabled(false);
            Timer1->SetEnabled(false);
            ClearStatusArea();
            JobBusy = 0;
            ShowUserMessage(MessageId::UpgradeSuccess);
            Button2->SetEnabled(true);
            return;
        }
        WaitTicks = 0;
        if (JobState == WaitStart)
            RxCount = 0;
        else
            ClearRxBuffer();
        CheckTimer2->SetEnabled(false);
        if (JobState == WaitBaudSet)
            SerialPort.SetBaudRate(SelectedBaud);
        FlashTimer->SetEnabled(true);
        if (JobState == WaitCommand40)
            Timer1->SetEnabled(true);
        if (JobState != WaitPage)
            ++JobState;
        return;
    }

    if (JobState == WaitIdCode && RxBuffer[0] == IdRefused) {
        RxCount = 0;
        WaitTicks = 0;
        SerialPort.Close();
        CheckTimer2->SetEnabled(false);
        FlashTimer->SetEnabled(false);
        ShowUserMessage(MessageId::IdCodeWrong);
        JobBusy = 0;
        Button2->SetEnabled(true);
    }
}

void TForm1::FlashTimerTimer(TObject*)
{
    switch (JobState) {
    case WaitMcuStart: SendCommandFrame(CmdMcuStart); break;
    case WaitBaudSet: SendBaudSet(SelectedBaud); break;
    case WaitBaudTest: SendBaudTest(); break;
    case WaitBaudConfirm: SendBaudConfirm(); break;
    case WaitIdCode: SendIdCode(); break;
    case WaitCommandC0: SendCommandC0(); break;
    case WaitCommand40: SendCommand40(); break;
    case WaitPage:
        if (PacketIndex < PacketCount) {
            SendMcuPage(PacketIndex, McuImage);
            ++PacketIndex;
            ProgressBar1->SetPosition(PacketIndex);
            ClearRxBuffer();
        } else {
            JobState = WaitEndMark;
            ProgressBar1->SetPosition(0);
            SendEndMark();
        }
        break;
    default: return;  // never enabled in states 0 and 9
    }
    CheckTimer2->SetEnabled(true);
    FlashTimer->SetEnabled(false);
}
