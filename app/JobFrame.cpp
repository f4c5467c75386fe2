// The receive path, the reading of the chosen baud rate and port, and the
// shared job start.
#include "app/JobFrame.h"

#include "app/BaudRates.h"
#include "app/Main.h"

#include <cstring>

void TForm1::Dispatch(TMessage& Message)
{
    if (Message.Msg == WM_PORT_BYTE) {
        OnPortByte(Message);
        return;
    }
    TForm::Dispatch(Message);
}

void TForm1::OnPortByte(TMessage& Message)
{
    // A full buffer drops the byte; LParam (the port number) is not looked at.
    if (RxCount < RxBufferSize)
        RxBuffer[RxCount++] = static_cast<uint8_t>(Message.WParam & 0xFF);
}

void TForm1::ReadSelectedBaud()
{
    // Nothing selected (-1) leaves SelectedBaud unchanged.
    const int index = ComboBox3->ItemIndex();
    if (index >= 0 && static_cast<size_t>(index) < BaudRateCount)
        SelectedBaud = BaudRates[index];
}

std::optional<int32_t> TForm1::ReadSelectedPort()
{
    const String text = ComboBox1->Text();
    if (text == "None") {
        ShowUserMessage(MessageId::PortNone);
        return std::nullopt;
    }
    // "COM5" gives 5, "COM12" 12; any other text 0.
    if (text.size() < 4 || text.size() > 6)
        return 0;
    int32_t number = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

std::optional<int32_t> OpenJobPort(TForm1& form, MessageId openFailed, int32_t* portTried)
{
    if (JobBusy)
        return std::nullopt;
    form.ReadSelectedBaud();
    const std::optional<int32_t> port = form.ReadSelectedPort();
    if (!port)
        return std::nullopt;
    if (portTried)
        *portTried = *port;
    if (!SerialPort.Open(form.Handle(), *port, JobBaudRate, JobParity, JobDataBits, JobStopBits,
                         JobEventMask, JobBufferSize)) {
        ShowUserMessage(openFailed);
        return std::nullopt;
    }
    WaitTicks = 0;
    RetryCount = 0;
    return port;
}

void ClearRxBuffer()
{
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    RxCount = 0;
}
