// The main window as its form resource describes it: every component with
// its parent, bounds, start-up caption and settings, and the bound events.
#include "app/Main.h"

namespace {

// Creates a component owned by owner and gives it the name it has in the form resource. Every call
// here passes the form itself as owner, whatever the visual parent.
template <class T>
T* Make(TComponent* owner, const char* name)
{
    T* component = new T(owner);
    component->Name = name;
    return component;
}

// Bounds are in the parent's coordinates: Button2 at (502, 28) sits inside GroupBox1, which itself
// starts at (48, 94) on the form. Labels take the default tab order of -1.
void Place(TControl* control, TWinControl* parent, int left, int top, int width, int height,
           int tabOrder = -1)
{
    control->SetParent(parent);
    control->SetBounds(left, top, width, height);
    control->SetTabOrder(tabOrder);
}

}  // namespace

void TForm1::CreateComponents()
{
    // Turns a member function pointer into an event callable bound to this form:
    // handler(&TForm1::FormShow) gives a callable that runs FormShow(sender) on this form.
    auto handler = [this](void (TForm1::*method)(TObject*)) {
        return [this, method](TObject* sender) { (this->*method)(sender); };
    };

    Name = "Form1";
    SetCaption("Quintarelm Upgrade Tool 1.5");
    SetFont({"Tahoma", -11, clWindowText});
    SetClientSize(690, 437);
    Color = clBtnFace;
    SetBorderIcons({.SystemMenu = true, .Minimize = true, .Maximize = false});
    SetPosition(TPosition::poDesktopCenter);
    OnShow = handler(&TForm1::FormShow);

    Button4 = Make<TButton>(this, "Button4");
    // Tab order among the form's own children is Button4 0, ProgressBar1 1, the MCU, font and port
    // group boxes 2 to 4, Button3 5, Button7 6, ComboBox4 7 and the Bluetooth box 8. The port box
    // sits at the top yet comes after the two boxes below it.
    Place(Button4, this, 454, 399, 105, 25, 0);
    Button4->SetCaption("Chinese Version");
    Button4->OnClick = handler(&TForm1::Button4Click);

    ProgressBar1 = Make<TProgressBar>(this, "ProgressBar1");
    Place(ProgressBar1, this, 24, 376, 641, 17, 1);
    ProgressBar1->SetSmooth(true);
    ProgressBar1->SetBarColor(12615680);

    GroupBox1 = Make<TGroupBox>(this, "GroupBox1");
    Place(GroupBox1, this, 48, 94, 593, 82, 2);
    GroupBox1->SetCaption("MCU Rewrite");

    Button2 = Make<TButton>(this, "Button2");
    Place(Button2, GroupBox1, 502, 28, 75, 22, 0);
    Button2->SetCaption("Flash");
    Button2->OnClick = handler(&TForm1::Button2Click);

    Panel1 = Make<TPanel>(this, "Panel1");
    // Panel1 shows the *.fot path that Button5Click loads; Button5 sits between it and the Flash
    // button.
    Place(Panel1, GroupBox1, 40, 28, 400, 22, 1);
    Panel1->SetBevelOuter(TBevelCut::bvLowered);

    Button5 = Make<TButton>(this, "Button5");
    Place(Button5, GroupBox1, 445, 28, 51, 22, 2);
    Button5->SetCaption("....");
    Button5->OnClick = handler(&TForm1::Button5Click);

    GroupBox2 = Make<TGroupBox>(this, "GroupBox2");
    Place(GroupBox2, this, 48, 182, 593, 83, 3);
    GroupBox2->SetCaption("Font Library");

    Panel2 = Make<TPanel>(this, "Panel2");
    // Panel2 shows the path of the *.pack that Button6Click loads.
    Place(Panel2, GroupBox2, 40, 36, 400, 22, 0);
    Panel2->SetBevelOuter(TBevelCut::bvLowered);

    Button6 = Make<TButton>(this, "Button6");
    Place(Button6, GroupBox2, 446, 36, 51, 22, 1);
    Button6->SetCaption("....");
    Button6->OnClick = handler(&TForm1::Button6Click);

    Button1 = Make<TButton>(this, "Button1");
    Place(Button1, GroupBox2, 503, 36, 75, 22, 2);
    Button1->SetCaption("Flash");
    Button1->OnClick = handler(&TForm1::Button1Click);

    GroupBox3 = Make<TGroupBox>(this, "GroupBox3");
    Place(GroupBox3, this, 48, 8, 593, 69, 4);
    GroupBox3->SetCaption("Port");

    // The three labels read right to left: each keeps its right edge, next to
    // its list, when it sizes itself to a new caption.
    Label1 = Make<TLabel>(this, "Label1");
    Label1->SetBiDiMode(TBiDiMode::bdRightToLeft);
    // Cleared so the right-to-left setting stays with the label instead of following GroupBox3.
    Label1->ParentBiDiMode = false;
    // Each label's right edge is six pixels left of its list: 233 + 49 = 282 against ComboBox1 at
    // 288, 33 + 54 = 87 against 93, and 439 + 24 = 463 against 469.
    Place(Label1, GroupBox3, 233, 27, 49, 13);
    Label1->SetCaption("Serial Port");

    Label2 = Make<TLabel>(this, "Label2");
    Label2->SetBiDiMode(TBiDiMode::bdRightToLeft);
    Label2->ParentBiDiMode = false;
    Place(Label2, GroupBox3, 33, 27, 54, 13);
    Label2->SetCaption("Radio Type");

    Label3 = Make<TLabel>(this, "Label3");
    Label3->SetBiDiMode(TBiDiMode::bdRightToLeft);
    Label3->ParentBiDiMode = false;
    Place(Label3, GroupBox3, 439, 27, 24, 13);
    Label3->SetCaption("Baud");

    ComboBox1 = Make<TComboBox>(this, "ComboBox1");
    // Starts empty; nothing here adds ports to it.
    Place(ComboBox1, GroupBox3, 288, 24, 104, 21, 0);

    ComboBox2 = Make<TComboBox>(this, "ComboBox2");
    Place(ComboBox2, GroupBox3, 93, 24, 100, 21, 1);
    ComboBox2->Add("PX5300");
    ComboBox2->SetItemIndex(0);

    ComboBox3 = Make<TComboBox>(this, "ComboBox3");
    Place(ComboBox3, GroupBox3, 469, 24, 89, 21, 2);
    for (const char* baud : {"19200", "38400", "57600"})
        ComboBox3->Add(baud);
    // Index 1 selects 38400 at start-up.
    ComboBox3->SetItemIndex(1);

    Button3 = Make<TButton>(this, "Button3");
    Place(Button3, this, 565, 399, 60, 25, 5);
    // No click handler is bound here.
    Button3->SetCaption("About");

    Button7 = Make<TButton>(this, "Button7");
    Place(Button7, this, 24, 399, 75, 25, 6);
    Button7->SetCaption("Button7");
    // Hidden, yet its click stays bound to Button7Click.
    Button7->SetVisible(false);
    Button7->OnClick = handler(&TForm1::Button7Click);

    GroupBox4 = Make<TGroupBox>(this, "GroupBox4");
    Place(GroupBox4, this, 48, 279, 593, 83, 8);
    GroupBox4->SetCaption("BT Upgrade File");

    Panel3 = Make<TPanel>(this, "Panel3");
    // Panel3 shows the *.dfu path that Button8Click sets.
    Place(Panel3, GroupBox4, 40, 36, 400, 22, 0);
    Panel3->SetBevelOuter(TBevelCut::bvLowered);

    Button8 = Make<TButton>(this, "Button8");
    Place(Button8, GroupBox4, 446, 36, 51, 22, 1);
    Button8->SetCaption("....");
    Button8->OnClick = handler(&TForm1::Button8Click);

    Button9 = Make<TButton>(this, "Button9");
    Place(Button9, GroupBox4, 503, 36, 75, 22, 2);
    Button9->SetCaption("Flash");
    Button9->OnClick = handler(&TForm1::Button9Click);

    Label4 = Make<TLabel>(this, "Label4");
    // Three pixels wide, with no caption set here.
    Place(Label4, this, 24, 333, 3, 13);

    ComboBox4 = Make<TComboBox>(this, "ComboBox4");
    Place(ComboBox4, this, 161, 399, 145, 21, 7);
    ComboBox4->SetVisible(false);

    const struct {
        // A reference to the form's own pointer field, so assigning t.timer below fills
        // DownLoadTimer and the rest; a copied pointer would leave the fields unset.
        TTimer*& timer;
        const char* name;
        unsigned interval;
        void (TForm1::*onTimer)(TObject*);
    } timers[] = {
        {DownLoadTimer, "DownLoadTimer", 8, &TForm1::DownLoadTimerTimer},
        {CheckTimer, "CheckTimer", 10, &TForm1::CheckTimerTimer},
        {Timer1, "Timer1", 500, &TForm1::Timer1Timer},
        {CheckTimer2, "CheckTimer2", 15, &TForm1::CheckTimer2Timer},
        {FlashTimer, "FlashTimer", 25, &TForm1::FlashTimerTimer},
        {CheckTimer3, "CheckTimer3", 15, &TForm1::CheckTimer3Timer},
    };
    for (const auto& t : timers) {
        t.timer = Make<TTimer>(this, t.name);
        // Every timer starts disabled and nothing here enables one. Intervals are in milliseconds,
        // from 8 for DownLoadTimer to 500 for Timer1.
        t.timer->SetEnabled(false);
        t.timer->SetInterval(t.interval);
        t.timer->OnTimer = handler(t.onTimer);
    }

    OpenDialog1 = Make<TOpenDialog>(this, "OpenDialog1");
    OpenDialog2 = Make<TOpenDialog>(this, "OpenDialog2");
    OpenDialog3 = Make<TOpenDialog>(this, "OpenDialog3");
    // No filter is set on these here; the choosers set the filters of OpenDialog1 to 3 at each
    // click.
    ExtOpenDialog1 = Make<TExtOpenDialog>(this, "ExtOpenDialog1");
    SaveDialog1 = Make<TSaveDialog>(this, "SaveDialog1");
    SaveDialog1->DefaultExt = ".pack";

    KxCommDevice1 = Make<TKxCommDevice>(this, "KxCommDevice1");
    // Start-up port settings for this component; PortNo and PortName are set to match each other.
    KxCommDevice1->PortNo = 4;
    KxCommDevice1->PortName = "COM4";
    KxCommDevice1->HwInSize = 2048;
    KxCommDevice1->HwOutSize = 2048;
    KxCommDevice1->OnPackage = handler(&TForm1::KxCommDevice1Package);
}
