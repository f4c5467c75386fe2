// The language switch and its two caption sets.
#include "tests/app/WindowFixture.h"

namespace {

// One row per control whose caption the switch changes. The atStart column is not the English set:
// Button4, Label1, GroupBox3 and GroupBox1 open with captions that differ from what the English
// side gives after two clicks.
struct CaptionRow {
    const char* control;
    const char* atStart;
    const char* chinese;
    const char* english;
};

const CaptionRow switchedCaptions[] = {
    {"Button4", "Chinese Version", "English Version", "Chinese Version"},
    {"Button3", "About", "关于", "About"},
    {"Button2", "Flash", "下载", "Flash"},
    {"Button1", "Flash", "下载", "Flash"},
    {"Button9", "Flash", "下载", "Flash"},
    {"Label2", "Radio Type", "对讲机类型", "Radio Type"},
    {"Label1", "Serial Port", "端口", "Port"},
    {"Label3", "Baud", "波特率", "Baud"},
    {"GroupBox3", "Port", "端口", "Port"},
    {"GroupBox1", "MCU Rewrite", "MCU程序升级", "MCU ReWrite"},
    {"GroupBox2", "Font Library", "字库升级", "Font Library"},
    {"GroupBox4", "BT Upgrade File", "蓝牙升级", "BT Upgrade File"},
};

// Looks the control up by its component name and reads its caption. This relies on every name in
// switchedCaptions naming a TControl on the window.
String CaptionOf(TForm1& window, const char* name)
{
    return dynamic_cast<TControl*>(window.FindComponent(name))->Caption();
}

// Everything the switch must leave as it is.
struct Untouched {
    // Snapshots the title, the four chooser captions, the three combo boxes' item lists and the
    // port and baud selections. A later snapshot compared with == then shows whether a click
    // changed any of them.
    explicit Untouched(TForm1& w)
        : title(w.Caption()), choosers{w.Button5->Caption(), w.Button6->Caption(),
                                       w.Button8->Caption(), w.Button7->Caption()},
          ports(w.ComboBox1->Items()), bauds(w.ComboBox3->Items()), radios(w.ComboBox2->Items()),
          portIndex(w.ComboBox1->ItemIndex()), baudIndex(w.ComboBox3->ItemIndex())
    {
    }
    bool operator==(const Untouched&) const = default;
    String title;
    std::vector<String> choosers, ports, bauds, radios;
    int portIndex, baudIndex;
};

}  // namespace

using LanguageSwitch = WindowFixture;

TEST_F(LanguageSwitch, EachClickGivesTheOtherCaptionSet)
{
    TForm1& window = Start();
    const Untouched before(window);
    for (const char* step : {"start", "one click", "two clicks", "three clicks"}) {
        SCOPED_TRACE(step);
        const String s = step;
        for (const CaptionRow& row : switchedCaptions) {
            // Each click flips the language, so the captions go start, Chinese, English, Chinese.
            // That is why one click and three clicks both read the chinese column.
            const char* expected = s == "start"        ? row.atStart
                                   : s == "two clicks" ? row.english
                                                       : row.chinese;
            EXPECT_EQ(CaptionOf(window, row.control), expected) << row.control;
        }
        // EnglishUi must agree with the caption set just checked: 1 at start and after two clicks,
        // 0 after one or three.
        EXPECT_EQ(EnglishUi, s == "start" || s == "two clicks" ? 1 : 0);
        EXPECT_TRUE(Untouched(window) == before);
        // The click comes after the checks. The fourth loop's click is therefore made, but what it
        // leads to is not looked at.
        EXPECT_TRUE(window.Button4->Click());
    }
    // None of the four clicks may open a message box.
    EXPECT_TRUE(shown.empty());
}

TEST_F(LanguageSwitch, LabelsTakeTheWidthOfTheirCaptionAndKeepTheirRightEdge)
{
    TForm1& window = Start();
    const TRect flash = window.Button1->BoundsRect();
    const TRect group = window.GroupBox1->BoundsRect();
    for (int click = 0; click < 2; ++click) {
        window.Button4->Click();
        for (TLabel* label : {window.Label1, window.Label2, window.Label3}) {
            SCOPED_TRACE(label->Name);
            // After either language, each label's width equals the width of its current caption
            // text.
            EXPECT_EQ(label->Width(), label->TextWidth());
        }
        // The right edges stay at 282, 87 and 463 in both languages. A label whose caption gets
        // wider or narrower therefore moves its left edge.
        EXPECT_EQ(window.Label1->BoundsRect().Right, 282);
        EXPECT_EQ(window.Label2->BoundsRect().Right, 87);
        EXPECT_EQ(window.Label3->BoundsRect().Right, 463);
        // The neighbouring Flash button and MCU group box keep the bounds they had before the
        // first click.
        EXPECT_EQ(window.Button1->BoundsRect(), flash);
        EXPECT_EQ(window.GroupBox1->BoundsRect(), group);
    }
}

TEST_F(LanguageSwitch, SwitchDuringAJobLeavesButtonsAndTimersAsTheyAre)
{
    AddPort(3);
    TForm1& window = Start();
    // The font job runs: its Flash button is disabled, its timers run.
    JobBusy = 1;
    // This is the state a running font job leaves. The switch must change only the captions on top
    // of it.
    window.Button1->SetEnabled(false);
    window.CheckTimer->SetEnabled(true);
    window.Timer1->SetEnabled(true);

    window.Button4->Click();
    // Button1 takes the Chinese caption yet stays disabled. Its siblings stay enabled, the running
    // timers keep running, and DownLoadTimer stays off.
    EXPECT_EQ(window.Button1->Caption(), "下载");
    EXPECT_FALSE(window.Button1->Enabled());
    EXPECT_TRUE(window.Button2->Enabled());
    EXPECT_TRUE(window.Button9->Enabled());
    EXPECT_TRUE(window.CheckTimer->Enabled());
    EXPECT_TRUE(window.Timer1->Enabled());
    EXPECT_FALSE(window.DownLoadTimer->Enabled());
    EXPECT_EQ(JobBusy, 1);

    // Stops the timers and clears JobBusy, so the job state faked above does not outlive this
    // test.
    window.CheckTimer->SetEnabled(false);
    window.Timer1->SetEnabled(false);
    JobBusy = 0;
}

TEST_F(LanguageSwitch, PortListNoneStaysInChinese)
{
    TForm1& window = Start();
    window.Button4->Click();
    window.RefreshPortList();
    // With no port added, the refreshed list holds the single item "None" even in Chinese, and the
    // window title does not change with the language.
    EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"None"});
    EXPECT_EQ(window.Caption(), "Quintarelm Upgrade Tool 1.5");
}
