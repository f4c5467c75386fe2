// Unit Main: the main window TForm1 of the upgrade tool, its components and
// handlers, and the globals of the status animation.
//
// The handlers live in several files: Main.cpp (start-up, port list, device
// change, status animation), Language.cpp (the language switch),
// forms/MainForm.cpp (the layout), and one file per job or chooser.
#pragma once
#include "app/Globals.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/PackComponents.h"
#include "platform/vcl/StdCtrls.h"

#include <cstdint>
#include <optional>

// Where the status animation draws, in client coordinates of the window.
extern TRect StatusRect;
// The animated status text and its phase, 0 to 4.
extern String StatusText;
extern uint8_t DotPhase;

class TForm1 : public TForm {
public:
    TTimer* DownLoadTimer = nullptr;
    TButton* Button4 = nullptr;
    TProgressBar* ProgressBar1 = nullptr;
    TGroupBox* GroupBox1 = nullptr;
    TGroupBox* GroupBox2 = nullptr;
    TGroupBox* GroupBox3 = nullptr;
    TComboBox* ComboBox1 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TComboBox* ComboBox2 = nullptr;
    TComboBox* ComboBox3 = nullptr;
    TLabel* Label3 = nullptr;
    TPanel* Panel2 = nullptr;
    TButton* Button6 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    TOpenDialog* OpenDialog2 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TPanel* Panel1 = nullptr;
    TButton* Button5 = nullptr;
    TTimer* CheckTimer = nullptr;
    TTimer* Timer1 = nullptr;
    TTimer* CheckTimer2 = nullptr;
    TTimer* FlashTimer = nullptr;
    TButton* Button3 = nullptr;
    TKxCommDevice* KxCommDevice1 = nullptr;
    TLabel* Label4 = nullptr;
    TExtOpenDialog* ExtOpenDialog1 = nullptr;
    TButton* Button7 = nullptr;
    TComboBox* ComboBox4 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    TGroupBox* GroupBox4 = nullptr;
    TPanel* Panel3 = nullptr;
    TButton* Button8 = nullptr;
    TButton* Button9 = nullptr;
    TTimer* CheckTimer3 = nullptr;
    TOpenDialog* OpenDialog3 = nullptr;

    void FormShow(TObject* Sender);
    void Button6Click(TObject* Sender);
    void Button1Click(TObject* Sender);
    void DownLoadTimerTimer(TObject* Sender);
    void CheckTimerTimer(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button5Click(TObject* Sender);
    void CheckTimer2Timer(TObject* Sender);
    void FlashTimerTimer(TObject* Sender);
    void Button4Click(TObject* Sender);
    void KxCommDevice1Package(TObject* Sender);
    void Button9Click(TObject* Sender);
    void CheckTimer3Timer(TObject* Sender);
    void Button8Click(TObject* Sender);
    void Button7Click(TObject* Sender);

    void RefreshPortList();
    void ClearStatusArea();
    void OnPortByte(TMessage& Message);
    void ReadSelectedBaud();
    // The COM number of the selected port list entry; nullopt (after the
    // message "Can not open the port !") when the list shows "None".
    std::optional<int32_t> ReadSelectedPort();
    void StopJobUi();

    // The message map: WM_PORT_BYTE goes to OnPortByte.
    void Dispatch(TMessage& Message) override;
    ~TForm1() override;
    explicit TForm1(TComponent* Owner);
    // Refreshes the port list on a port's arrival or removal.
    void WndProc(TMessage& Message) override;

    String ClassName() const override { return "TForm1"; }

private:
    // The form resource: builds every component with its settings and binds
    // the events (app/forms/MainForm.cpp).
    void CreateComponents();
};
