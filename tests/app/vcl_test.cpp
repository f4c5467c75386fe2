// The class-library stand-in where it differs from the toolkit beneath it.
#include "platform/devwatch.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(ToolkitFilter, BecomesTheToolkitsForm) {
    const struct {
        String filter;
        String expected;
    } cases[] = {
        {"Archive Files(*.fot)|*.fot", "Archive Files(*.fot)"},
        {"Archive Files(*.pack)|*.pack", "Archive Files(*.pack)"},
        {"Bluetooth|*.dfu", "Bluetooth (*.dfu)"},
        {"Logs|*.txt;*.log", "Logs (*.txt *.log)"},
        {"A(*.a)|*.a|B|*.b", "A(*.a);;B (*.b)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolkitFilter(c.filter), c.expected) << c.filter;
}

TEST(ComboBox, AddingToAnEmptyListSelectsNothing) {
    TForm form(nullptr);
    TComboBox list(&form);
    list.SetParent(&form);
    list.Add("COM3");
    list.Add("COM5");
    EXPECT_EQ(list.ItemIndex(), -1);
    EXPECT_EQ(list.Text(), "");
    list.SetItemIndex(1);
    list.Add("COM7");
    EXPECT_EQ(list.Text(), "COM5");
    list.SetItemIndex(3);  // beyond the items: nothing selected
    EXPECT_EQ(list.ItemIndex(), -1);
    list.Clear();
    EXPECT_TRUE(list.Items().empty());
    EXPECT_EQ(list.ItemIndex(), -1);
}

TEST(ProgressBar, PositionStaysWithinTheRange) {
    TForm form(nullptr);
    TProgressBar bar(&form);
    bar.SetMax(3);
    bar.SetPosition(5);
    EXPECT_EQ(bar.Position(), 3);
    bar.SetPosition(-1);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetMax(0);  // a job of no blocks
    EXPECT_EQ(bar.Max(), 0);
    EXPECT_EQ(bar.Position(), 0);
}

TEST(FileChooser, AnswersTheDialogWithAPathOrACancel) {
    TForm form(nullptr);
    TOpenDialog dialog(&form);
    dialog.Filter = "Archive Files(*.fot)|*.fot";
    std::optional<String> answer = "/tmp/\xE5\x8D\x87\xE7\xBA\xA7 \xFF.fot";  // not all UTF-8
    String seenFilter;
    SetFileChooser([&](const TOpenDialog& d) {
        seenFilter = d.Filter;
        return answer;
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, *answer);
    EXPECT_EQ(seenFilter, "Archive Files(*.fot)|*.fot");
    answer.reset();
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/tmp/\xE5\x8D\x87\xE7\xBA\xA7 \xFF.fot");  // a cancel changes nothing
    SetFileChooser({});
}

TEST(MessageSink, RecordsEachFormOfMessage) {
    std::vector<TShownMessage> shown;
    SetMessageSink([&](const TShownMessage& m) { shown.push_back(m); });
    TForm window(nullptr);
    window.SetCaption("Quintarelm Upgrade Tool 1.5");
    ShowMessage("Upgrade Success!");
    EXPECT_EQ(Application->MessageBox("打开失败", "错误", MB_OK | MB_ICONWARNING), 1);
    SetMessageSink({});
    const std::vector<TShownMessage> expected{
        {"ShowMessage", "Upgrade Success!", "Quintarelm Upgrade Tool 1.5", MB_OK},
        {"MessageBox", "打开失败", "错误", MB_OK | MB_ICONWARNING},
    };
    EXPECT_EQ(shown, expected);
}

// A caption is shown as it is, never read as markup: a path may hold anything.
TEST(PlainText, LabelsAndPanelsShowTheirCaptionAsItIs) {
    TForm form(nullptr);
    TLabel label(&form);
    TPanel panel(&form);
    for (TControl* control : {static_cast<TControl*>(&label), static_cast<TControl*>(&panel)}) {
        for (const String text : {"/tmp/files/<b>bold.fot", "a &amp; b <i>c</i>", "<img src=x>.pack"}) {
            control->SetCaption(text);
            EXPECT_EQ(control->ShownText(), text) << control->ClassName();
        }
    }
}

class DeviceWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "devwatch-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(DeviceWatchTest, ReportsTheTableNamesComingAndGoing) {
    using Change = plat::TDeviceWatch::Change;
    plat::TDeviceWatch watch(folder.string());
    ASSERT_GE(watch.Fd(), 0);
    std::ofstream(folder / "ttyACM0").put('x');
    const struct {
        const char* what;
        std::function<void()> act;
        std::vector<Change> changes;
    } steps[] = {
        {"a file of the table made", [] {}, {Change::Arrival}},  // ttyACM0 above
        {"a link made", [&] { fs::create_symlink("/dev/null", folder / "ttyUSB0"); },
         {Change::Arrival}},
        {"another name", [&] { fs::create_symlink("/dev/null", folder / "ttyUSB99"); }, {}},
        {"group or mode set",
         [&] { fs::permissions(folder / "ttyACM0", fs::perms::owner_all); },
         {Change::Arrival}},
        {"renamed", [&] { fs::rename(folder / "ttyUSB0", folder / "ttyS1"); },
         {Change::Removal, Change::Arrival}},
        {"removed", [&] { fs::remove(folder / "ttyS1"); }, {Change::Removal}},
        {"nothing happened", [] {}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(watch.ReadChanges(), step.changes);
    }
}

TEST_F(DeviceWatchTest, AMissingFolderIsNotWatched) {
    plat::TDeviceWatch watch((folder / "absent").string());
    EXPECT_EQ(watch.Fd(), -1);
    EXPECT_TRUE(watch.ReadChanges().empty());
}
