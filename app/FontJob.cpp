// The font library job: the loaded *.pack image goes to the radio in blocks of
// 1024 bytes, each in an A1 frame that the radio acknowledges.
//
//   state 0: frame 0x12 is out, reply 0x8012 awaited
//   state 1: frame 0x15 (the baud code) is out, reply 0x8015 awaited; on it
//            the line moves to SelectedBaud
//   state 2: block PacketIndex - 1 is out, reply 0x8013 awaited
//
// DownLoadTimer sends (once per enabling), CheckTimer counts ticks and
// accepts replies; exactly one of them runs while the job runs.
#include "app/A1Frame.h"
#include "app/Globals.h"
#include "app/JobFrame.h"
#include "app/Main.h"
#include "app/Messages.h"

#include <cstdint>
#include <optional>

namespace {

constexpr uint16_t FontTimeOutTicks = 120;
constexpr uint8_t FontTries = 3;

// The reply each state awaits.
std::optional<uint16_t> AwaitedReply(uint8_t state)
{
    switch (state) {
    case 0: return CmdStart | ReplyBit;
    case 1: return CmdBaud | ReplyBit;
    case 2: return CmdFontBlock | ReplyBit;
    default: return std::nullopt;
    }
}

void SendBlock(uint16_t index)
{
    SendFontBlock(index, FontBlockSize, FontFileLength, FontImage);
}

// The request that the state waits for, sent again after a time-out.
void ResendAwaitedRequest()
{
    switch (JobState) {
    case 0: ResendCommandFrame(CmdStart); break;
    case 1: SendBaudFrame(SelectedBaud, CmdBaud); break;  // still at 19200
    case 2: SendBlock(PacketIndex - 1); break;
    default: break;
    }
}

}  // namespace

void TForm1::Button1Click(TObject*)
{
    if (!OpenJobPort(*this, MessageId::OpenFailedFont))
        return;
    // The port stays open without a reader thread until the next open.
    if (FontFileLength <= 1) {
        ShowUserMessage(MessageId::NoUpgradeFile);
        return;
    }
    JobState = 0;
    ClearRxBuffer();
    ProgressBar1->SetPosition(0);
    PacketIndex = 0;
    PacketCount = static_cast<uint16_t>((FontFileLength + FontBlockSize - 1) / FontBlockSize);
    SerialPort.StartThread();
    ProgressBar1->SetMax(PacketCount);
    Button1->SetEnabled(false);
    SendCommandFrame(CmdStart);
    CheckTimer->SetEnabled(true);
    Timer1->SetEnabled(true);
    JobBusy = 1;
}

void TForm1::DownLoadTimerTimer(TObject*)
{
    switch (JobState) {
    case 1: SendBaudFrame(SelectedBaud, CmdBaud); break;
    case 2:
        if (PacketIndex >= PacketCount) {
            // Every block acknowledged: the closing frame, then the clean-up.
            SendCommandFrame(CmdFontEnd);
            DownLoadTimer->SetEnabled(false);
            ProgressBar1->SetPosition(0);
            CheckTimer->SetEnabled(false);
            Timer1->SetEnabled(false);
            ClearStatusArea();
            SerialPort.Close();  // writes the pending frame 0x16 first
            JobBusy = 0;
            Button1->SetEnabled(true);
            ShowUserMessage(MessageId::UpgradeSuccess);
            return;
        }
        ProgressBar1->SetPosition(PacketIndex);
        SendBlock(PacketIndex);
        ClearRxBuffer();
        ++PacketIndex;
        break;
    default: return;  // state 0 sends from the start itself
    }
    CheckTimer->SetEnabled(true);
    DownLoadTimer->SetEnabled(false);
}

void TForm1::CheckTimerTimer(TObject*)
{
    // A time-out tick looks at no reply, even a complete one.
    if (++WaitTicks >= FontTimeOutTicks) {
        ++RetryCount;
        WaitTicks = 0;
        if (RetryCount >= FontTries) {
            RetryCount = 0;
            CheckTimer->SetEnabled(false);
            DownLoadTimer->SetEnabled(false);
            Button1->SetEnabled(true);
            StopJobUi();
            ShowUserMessage(MessageId::TimeOut);
            return;
        }
        ResendAwaitedRequest();
        return;
    }
    const std::optional<uint16_t> awaited = AwaitedReply(JobState);
    if (!awaited || !CheckReplyFrame(RxBuffer, *awaited, RxCount))
        return;
    if (JobState == 1)
        SerialPort.SetBaudRate(SelectedBaud);
    WaitTicks = 0;
    CheckTimer->SetEnabled(false);
    DownLoadTimer->SetEnabled(true);
    if (JobState < 2)
        ++JobState;
}

void TForm1::StopJobUi()
{
    Timer1->SetEnabled(false);
    ProgressBar1->SetPosition(0);
    ClearStatusArea();
    SerialPort.Close();
    JobBusy = 0;
}
