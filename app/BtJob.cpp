// The Bluetooth job: frame 0x17, a delay of 220 checker ticks after its
// reply, frame 0x18, and on that reply the port is handed over to the
// outside program dfu_bcsp.exe, which downloads the *.dfu itself.
#include "app/A1Frame.h"
#include "app/JobFrame.h"
#include "app/Main.h"
#include "app/Messages.h"
#include "platform/process.h"

#include <string>
#include <vector>

namespace {

// JobState of this job.
constexpr uint8_t BtAwait17 = 0;  // frame 0x17 sent, awaiting 0x8017
constexpr uint8_t BtDelay = 1;    // counting the delay
constexpr uint8_t BtAwait18 = 2;  // frame 0x18 sent, awaiting 0x8018

constexpr uint16_t BtTimeOutTicks = 100;
constexpr uint8_t BtTries = 3;
constexpr uint16_t BtDelayLength = 220;
constexpr uint32_t BtHandOverPause = 1200;  // ms between closing the port and the program
const char* const BtProgram = "dfu_bcsp.exe";

void SetBtButtons(TForm1& form, bool enabled)
{
    form.Button8->SetEnabled(enabled);
    form.Button9->SetEnabled(enabled);
}

// The third time-out.
void FailBtJob(TForm1& form)
{
    RetryCount = 0;
    SerialPort.Close();
    JobBusy = 0;
    SetBtButtons(form, true);
    form.CheckTimer3->SetEnabled(false);
    ShowUserMessage(MessageId::TimeOut);
}

// The reply 0x8018: the port is freed and handed to the outside program.
void EndBtJob(TForm1& form)
{
    WaitTicks = 0;
    RxCount = 0;
    RetryCount = 0;
    form.CheckTimer3->SetEnabled(false);
    JobBusy = 0;
    SerialPort.Close();
    plat::Sleep(BtHandOverPause);
    // The argument text "com%d \"path\"" as the program parses it: two
    // arguments, the port and the path exactly as chosen.
    const std::vector<std::string> arguments{"com" + std::to_string(BtPortNumber),
                                             form.Panel3->Caption()};
    const bool started = plat::StartProgram(BtProgram, arguments);
    SetBtButtons(form, true);
    if (!started) {
        // The tool stays open: closing it would leave the upgrade undone unseen.
        ShowUserMessage(MessageId::DfuStartFailed);
        return;
    }
    form.Close();
}

}  // namespace

void TForm1::Button9Click(TObject*)
{
    if (JobBusy)
        return;
    if (Panel3->Caption().empty()) {
        ShowUserMessage(MessageId::NoDfuFile);
        return;
    }
    if (!OpenJobPort(*this, MessageId::OpenFailedBt, &BtPortNumber))
        return;
    ClearRxBuffer();
    JobState = BtAwait17;
    ProgressBar1->SetPosition(0);
    SerialPort.StartThread();
    SendCommandFrame(CmdBtStart);
    JobBusy = 1;
    CheckTimer3->SetEnabled(true);
    SetBtButtons(*this, false);
}

void TForm1::CheckTimer3Timer(TObject*)
{
    ++WaitTicks;
    if (WaitTicks >= BtTimeOutTicks) {
        ++RetryCount;
        WaitTicks = 0;
        if (RetryCount >= BtTries) {
            FailBtJob(*this);
            return;
        }
        if (JobState == BtAwait17)
            SendCommandFrame(CmdBtStart);
        else if (JobState == BtAwait18)
            SendCommandFrame(CmdBtSecond);
        return;
    }

    switch (JobState) {
    case BtAwait17:
        if (!CheckReplyFrame(RxBuffer, CmdBtStart | ReplyBit, RxCount))
            return;
        WaitTicks = 0;
        RxCount = 0;
        RetryCount = 0;
        BtDelayTicks = 0;
        JobState = BtDelay;
        return;
    case BtDelay:
        ++BtDelayTicks;
        WaitTicks = 0;
        if (BtDelayTicks < BtDelayLength)
            return;
        RxCount = 0;
        RetryCount = 0;
        // Stopped and started again, so the next tick comes one full
        // interval after the send.
        CheckTimer3->SetEnabled(false);
        SendCommandFrame(CmdBtSecond);
        CheckTimer3->SetEnabled(true);
        JobState = BtAwait18;
        return;
    case BtAwait18:
        if (CheckReplyFrame(RxBuffer, CmdBtSecond | ReplyBit, RxCount))
            EndBtJob(*this);
        return;
    default: return;
    }
}
