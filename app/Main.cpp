// Unit Main: start-up of the window, the port list, device-change notices
// and the status animation.
#include "app/Main.h"

#include "platform/comport.h"

#include <string>
#include <vector>

// The status area in client coordinates, used by the animation and by ClearStatusArea.
TRect StatusRect{80, 320, 280, 346};
String StatusText;
uint8_t DotPhase = 0;

TForm1::TForm1(TComponent* Owner) : TForm(Owner)
{
    CreateComponents();
}

TForm1::~TForm1() = default;

void TForm1::FormShow(TObject*)
{
    ComboBox1->Clear();
    RefreshPortList();
}

void TForm1::RefreshPortList()
{
    ComboBox1->Clear();
    const std::vector<int> present = plat::ProbeComPorts();
    for (int n : present)
        ComboBox1->Add("COM" + std::to_string(n));
    // With no port found, the list shows only "None", and the flash buttons below are disabled. A
    // start would then stop in ReadSelectedPort.
    if (present.empty())
        ComboBox1->Add("None");
    ComboBox1->SetItemIndex(0);
    for (TButton* flash : {Button1, Button2, Button9})
        flash->SetEnabled(!present.empty());
}

void TForm1::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_DEVICECHANGE &&
        (Message.WParam == DBT_DEVICEARRIVAL || Message.WParam == DBT_DEVICEREMOVECOMPLETE)) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(Message.LParam);
        // Only port arrivals and removals refresh the list. Every message still goes on to
        // TForm::WndProc.
        if (header && header->dbch_devicetype == DBT_DEVTYP_PORT)
            RefreshPortList();
    }
    TForm::WndProc(Message);
}

void TForm1::Timer1Timer(TObject*)
{
    Canvas()->Brush.Color = clWhite;
    Canvas()->Rectangle(StatusRect);
    // Phase 0 restarts the text, and phases 1 to 4 each add a dot. After four dots the text starts
    // over.
    if (DotPhase == 0)
        StatusText = "Transmit data,Please wait";
    else
        StatusText += ".";
    if (++DotPhase > 4)
        DotPhase = 0;
    Canvas()->DrawText(StatusText, StatusRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void TForm1::ClearStatusArea()
{
    // Fills the area with the button face colour and invalidates the window, so the animation's
    // last frame is removed.
    Canvas()->Brush.Color = clBtnFace;
    Canvas()->FillRect(StatusRect);
    Invalidate();
}

void TForm1::KxCommDevice1Package(TObject*) {}
