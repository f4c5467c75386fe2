// The window at start-up: every component as the form resource gives it.
#include "app/BaudRates.h"
#include "tests/app/WindowFixture.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

// One expected control per row: FindComponent looks up the name, and the row gives the class,
// parent name, bounds, caption, visibility and tab order, where tab order counts from 0 again
// under each group box.
struct ControlRow {
    const char* name;
    const char* className;
    const char* parent;
    TRect bounds;  // left, top, right, bottom
    const char* caption;
    bool visible;
    int tabOrder;  // -1: takes no focus
};

// Turns a size into edges: Bounds(454, 399, 105, 25) gives left 454, top 399, right 559, bottom
// 424.
TRect Bounds(int left, int top, int width, int height)
{
    return {left, top, left + width, top + height};
}

// Every row is checked on its own, so the order of rows doesn't matter. On Form1, ComboBox4 has
// tab order 7 and GroupBox4 has 8, even though GroupBox4 comes first in the table.
const ControlRow startUpControls[] = {
    {"Button4", "TButton", "Form1", Bounds(454, 399, 105, 25), "Chinese Version", true, 0},
    {"ProgressBar1", "TProgressBar", "Form1", Bounds(24, 376, 641, 17), "", true, 1},
    {"GroupBox1", "TGroupBox", "Form1", Bounds(48, 94, 593, 82), "MCU Rewrite", true, 2},
    {"Button2", "TButton", "GroupBox1", Bounds(502, 28, 75, 22), "Flash", true, 0},
    {"Panel1", "TPanel", "GroupBox1", Bounds(40, 28, 400, 22), "", true, 1},
    {"Button5", "TButton", "GroupBox1", Bounds(445, 28, 51, 22), "....", true, 2},
    {"GroupBox2", "TGroupBox", "Form1", Bounds(48, 182, 593, 83), "Font Library", true, 3},
    {"Panel2", "TPanel", "GroupBox2", Bounds(40, 36, 400, 22), "", true, 0},
    {"Button6", "TButton", "GroupBox2", Bounds(446, 36, 51, 22), "....", true, 1},
    {"Button1", "TButton", "GroupBox2", Bounds(503, 36, 75, 22), "Flash", true, 2},
    {"GroupBox3", "TGroupBox", "Form1", Bounds(48, 8, 593, 69), "Port", true, 4},
    {"Label1", "TLabel", "GroupBox3", Bounds(233, 27, 49, 13), "Serial Port", true, -1},
    {"Label2", "TLabel", "GroupBox3", Bounds(33, 27, 54, 13), "Radio Type", true, -1},
    {"Label3", "TLabel", "GroupBox3", Bounds(439, 27, 24, 13), "Baud", true, -1},
    {"ComboBox1", "TComboBox", "GroupBox3", Bounds(288, 24, 104, 21), "", true, 0},
    {"ComboBox2", "TComboBox", "GroupBox3", Bounds(93, 24, 100, 21), "", true, 1},
    {"ComboBox3", "TComboBox", "GroupBox3", Bounds(469, 24, 89, 21), "", true, 2},
    {"Button3", "TButton", "Form1", Bounds(565, 399, 60, 25), "About", true, 5},
    {"Button7", "TButton", "Form1", Bounds(24, 399, 75, 25), "Button7", false, 6},
    {"GroupBox4", "TGroupBox", "Form1", Bounds(48, 279, 593, 83), "BT Upgrade File", true, 8},
    {"Panel3", "TPanel", "GroupBox4", Bounds(40, 36, 400, 22), "", true, 0},
    {"Button8", "TButton", "GroupBox4", Bounds(446, 36, 51, 22), "....", true, 1},
    {"Button9", "TButton", "GroupBox4", Bounds(503, 36, 75, 22), "Flash", true, 2},
    {"Label4", "TLabel", "Form1", Bounds(24, 333, 3, 13), "", true, -1},
    {"ComboBox4", "TComboBox", "Form1", Bounds(161, 399, 145, 21), "", false, 7},
};

}  // namespace

using MainWindow = WindowFixture;

TEST_F(MainWindow, EveryControlStartsAsTheFormResourceGivesIt)
{
    TForm1& window = Start();
    for (const ControlRow& row : startUpControls) {
        // Tags every failure with the row's control name, so a failing row in the loop can be
        // identified.
        SCOPED_TRACE(row.name);
        // The cast gives null when no component has the name or when the component is not a
        // TControl. The ASSERT then ends the whole test at the first such row.
        auto* control = dynamic_cast<TControl*>(window.FindComponent(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->ClassName(), row.className);
        ASSERT_NE(control->Parent(), nullptr);
        EXPECT_EQ(control->Parent()->Name, row.parent);
        // The owner is the window even for controls nested in a group box, so owner and parent
        // differ for those.
        EXPECT_EQ(control->Owner(), &window);
        EXPECT_EQ(control->Caption(), row.caption);
        EXPECT_EQ(control->Visible(), row.visible);
        EXPECT_EQ(control->TabOrder(), row.tabOrder);
        if (auto* label = dynamic_cast<TLabel*>(control)) {
            // Sized to its text in the font at hand; the right-to-left ones
            // keep the right edge of the resource.
            const TRect r = label->BoundsRect();
            EXPECT_EQ(r.Top, row.bounds.Top);
            // Labels are checked against their text size. Only the top edge and one side edge come
            // from the table.
            EXPECT_EQ(r.Width(), label->TextWidth());
            EXPECT_EQ(r.Height(), label->TextHeight());
            // Label1's resource right edge is 233 + 49 = 282; as a right-to-left label it must
            // still end at 282, whatever its text width.
            if (label->BiDiMode() == TBiDiMode::bdRightToLeft)
                EXPECT_EQ(r.Right, row.bounds.Right);
            else
                EXPECT_EQ(r.Left, row.bounds.Left);
        } else {
            // Every control that is not a label must match its row's rectangle exactly.
            EXPECT_EQ(control->BoundsRect(), row.bounds);
        }
    }
}

TEST_F(MainWindow, WindowHasItsTitleSizeIconsPositionAndFont)
{
    TForm1& window = Start();
    EXPECT_EQ(window.ClassName(), "TForm1");
    EXPECT_EQ(window.Caption(), "Quintarelm Upgrade Tool 1.5");
    EXPECT_EQ(window.ClientWidth(), 690);
    EXPECT_EQ(window.ClientHeight(), 437);
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(window.BorderIcons(), (TBorderIcons{true, true, false}));
    EXPECT_EQ(window.Position(), TPosition::poDesktopCenter);
    EXPECT_EQ(window.Font().Name, "Tahoma");
    EXPECT_EQ(window.Font().Height, -11);
    // Start leaves the window showing.
    EXPECT_TRUE(window.Showing());
}

TEST_F(MainWindow, ListsStartWithTheirItemsAndSelection)
{
    TForm1& window = Start();
    const struct {
        TComboBox* list;
        std::vector<String> items;
        int itemIndex;
    } lists[] = {
        {window.ComboBox1, {"None"}, 0},  // an empty device folder
        {window.ComboBox2, {"PX5300"}, 0},
        {window.ComboBox3, {"19200", "38400", "57600"}, 1},
        {window.ComboBox4, {}, -1},
    };
    for (const auto& row : lists) {
        SCOPED_TRACE(row.list->Name);
        // All four are drop-down lists, so the text can only be one of the items, as the ComboBox3
        // check below relies on.
        EXPECT_EQ(row.list->Style(), TComboBoxStyle::csDropDownList);
        EXPECT_EQ(row.list->Items(), row.items);
        EXPECT_EQ(row.list->ItemIndex(), row.itemIndex);
    }
    // Item index 1 of ComboBox3 is the second item, "38400".
    EXPECT_EQ(window.ComboBox3->Text(), "38400");

    for (TPanel* panel : {window.Panel1, window.Panel2, window.Panel3})
        EXPECT_EQ(panel->BevelOuter(), TBevelCut::bvLowered) << panel->Name;
    for (TLabel* label : {window.Label1, window.Label2, window.Label3}) {
        // Labels 1 to 3 keep their own right-to-left mode, rather than take their group box's,
        // which the first test's right-edge rule depends on.
        EXPECT_EQ(label->BiDiMode(), TBiDiMode::bdRightToLeft) << label->Name;
        EXPECT_FALSE(label->ParentBiDiMode) << label->Name;
    }
    EXPECT_TRUE(window.ProgressBar1->Smooth());
    EXPECT_EQ(window.ProgressBar1->BarColor(), RGB(0, 128, 192));
}

// The form resource spells the baud items out; item i must name entry i of
// the rate table, the rate that choosing it sets and announces.
TEST_F(MainWindow, BaudItemsNameTheRatesOfTheTableInOrder)
{
    TForm1& window = Start();
    const std::vector<String> items = window.ComboBox3->Items();
    // Item i is compared with BaudRates[i], so there may be no more items than the table has
    // rates. The table may hold more rates than there are items.
    ASSERT_LE(items.size(), BaudRateCount);
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i], std::to_string(BaudRates[i])) << "item " << i;
}

TEST_F(MainWindow, TimersAreOffWithTheirIntervals)
{
    TForm1& window = Start();
    const struct {
        TTimer* timer;
        const char* name;
        unsigned interval;
    } timers[] = {
        {window.DownLoadTimer, "DownLoadTimer", 8},
        {window.CheckTimer, "CheckTimer", 10},
        {window.Timer1, "Timer1", 500},
        {window.CheckTimer2, "CheckTimer2", 15},
        {window.FlashTimer, "FlashTimer", 25},
        {window.CheckTimer3, "CheckTimer3", 15},
    };
    for (const auto& row : timers) {
        SCOPED_TRACE(row.name);
        // The check comes before any dereference, so a missing timer stops the test instead of
        // crashing it.
        ASSERT_NE(row.timer, nullptr);
        EXPECT_EQ(row.timer->Name, row.name);
        EXPECT_EQ(row.timer->ClassName(), "TTimer");
        EXPECT_FALSE(row.timer->Enabled());
        EXPECT_EQ(row.timer->Interval(), row.interval);
        // Each timer must have a handler assigned, even while it is off.
        EXPECT_TRUE(bool(row.timer->OnTimer));
    }
}

TEST_F(MainWindow, DialogsAndPackComponentsCarryTheirSettingsOnly)
{
    TForm1& window = Start();
    for (TOpenDialog* dialog : {window.OpenDialog1, window.OpenDialog2, window.OpenDialog3}) {
        EXPECT_EQ(dialog->ClassName(), "TOpenDialog");
        EXPECT_EQ(dialog->Filter, "") << dialog->Name;
    }
    EXPECT_EQ(window.SaveDialog1->ClassName(), "TSaveDialog");
    EXPECT_EQ(window.SaveDialog1->DefaultExt, ".pack");
    EXPECT_EQ(window.ExtOpenDialog1->ClassName(), "TExtOpenDialog");
    EXPECT_EQ(window.KxCommDevice1->ClassName(), "TKxCommDevice");
    // Port number 4 and the name "COM4" must agree.
    EXPECT_EQ(window.KxCommDevice1->PortNo, 4);
    EXPECT_EQ(window.KxCommDevice1->PortName, "COM4");
    EXPECT_EQ(window.KxCommDevice1->HwInSize, 2048);
    EXPECT_EQ(window.KxCommDevice1->HwOutSize, 2048);
}

TEST_F(MainWindow, AboutDoesNothingAndTheHiddenControlCannotBePressed)
{
    TForm1& window = Start();
    // Click returns false for both buttons, and the fixture's shown list must stay empty, so no
    // message was put up.
    EXPECT_FALSE(window.Button3->Click());
    EXPECT_FALSE(window.Button7->Click());
    EXPECT_TRUE(shown.empty());
}

// Stand-in for the reader thread: a WM_PORT_BYTE handed over from another
// thread reaches the message map through the event loop.
TEST_F(MainWindow, PortByteHandOverReachesTheMessageMap)
{
    // Records each message in place of handling it, so the test sees exactly what reaches the
    // message map.
    struct TMapRecorder : TForm {
        using TForm::TForm;
        void Dispatch(TMessage& message) override { seen.push_back(message); }
        std::vector<TMessage> seen;
    } window(nullptr);

    bool delivered = false;
    // Atomic because the main thread polls it while the reader thread writes it. The plain bool
    // delivered is read only after join.
    std::atomic<bool> returned = false;
    std::thread reader([&] {
        // The send returns only once the main thread's loop has handled the message. Without the
        // ProcessMessagesUntil below, the reader would block forever.
        delivered = SendMessageSync(window.Handle(), 0x401, 0xA1, 3);
        returned = true;
    });
    EXPECT_TRUE(Application->ProcessMessagesUntil([&] { return returned.load(); }));
    reader.join();
    EXPECT_TRUE(delivered);
    // Exactly one message, so the hand-over neither drops nor repeats it.
    ASSERT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(window.seen[0].Msg, 0x401u);
    EXPECT_EQ(window.seen[0].WParam, 0xA1u);
    EXPECT_EQ(window.seen[0].LParam, 3);
}

// Closing the main window ends the event loop at any moment, a running job
// (its timers ticking) included, without a question.
TEST_F(MainWindow, ClosingTheMainWindowEndsTheLoop)
{
    // As the first form created, Form1 becomes the main form, and closing it is what ends Run.
    Application->CreateForm(Form1);
    ASSERT_EQ(Application->MainForm(), Form1);
    form.reset(Form1);  // the fixture destroys it, and the application forgets it
    int ticks = 0;
    // Replaces the timer's own handler and closes the window on the third tick, while the timer is
    // still running.
    Form1->CheckTimer->OnTimer = [&](TObject*) {
        if (++ticks == 3)
            Form1->Close();
    };
    // An interval of 1 makes the three ticks come quickly.
    Form1->CheckTimer->SetInterval(1);
    Form1->CheckTimer->SetEnabled(true);
    Application->Run();
    // Exactly 3 ticks shows the loop stopped at the Close, with no tick after it.
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(Form1->Showing());
    EXPECT_TRUE(shown.empty());
}
