// The class-library stand-in where it differs from the toolkit beneath it.
#include "platform/devwatch.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolkitProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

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
            EXPECT_EQ(testsupport::ShownText(*control), text) << control->ClassName();
        }
    }
}

// A device tree of temporary folders: the devices folder, the device folder
// of the tool (a folder of links, for the most part) and the folders links
// lead through.
class DeviceWatchTest : public ::testing::Test {
protected:
    using Change = plat::TDeviceWatch::Change;
    void SetUp() override {
        fs::create_directory(devices);
        fs::create_directory(folder);
    }
    testsupport::TTempFolder root{"devwatch"};
    const fs::path devices = root.Path() / "dev";
    const fs::path folder = root.Path() / "ports";
};

struct WatchStep {
    const char* what;
    std::function<void()> act;
    std::vector<plat::TDeviceWatch::Change> changes;
};

void Walk(plat::TDeviceWatch& watch, const std::vector<WatchStep>& steps) {
    for (const WatchStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(watch.ReadChanges(), step.changes);
    }
}

TEST_F(DeviceWatchTest, ReportsTheTableNamesComingAndGoing) {
    plat::TDeviceWatch watch(folder.string(), devices.string());
    ASSERT_GE(watch.Fd(), 0);
    EXPECT_TRUE(fcntl(watch.Fd(), F_GETFD) & FD_CLOEXEC) << "a started program would inherit it";
    Walk(watch, {
        {"a file of the table made", [&] { testsupport::WriteFile(folder / "ttyACM0", {1}); },
         {Change::Arrival}},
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
    });
}

// An adapter behind a link (ports/ttyUSB0 -> serial/by-id/usb-radio ->
// dev/rfcomm0) comes and goes without the link folder changing.
TEST_F(DeviceWatchTest, FollowsTheDevicesFolderAndWhereTheLinksLead) {
    const fs::path byId = root.Path() / "serial" / "by-id";
    fs::create_symlink(byId / "usb-radio", folder / "ttyUSB0");
    plat::TDeviceWatch watch(folder.string(), devices.string());
    Walk(watch, {
        {"a node of the table in the devices folder",
         [&] { testsupport::WriteFile(devices / "ttyACM0", {1}); }, {Change::Arrival}},
        {"another node there", [&] { testsupport::WriteFile(devices / "sda", {1}); }, {}},
        {"the folders of the link's target made", [&] { fs::create_directories(byId); },
         {Change::Arrival}},
        {"the target made", [&] { fs::create_symlink("../../dev/rfcomm0", byId / "usb-radio"); },
         {Change::Arrival}},
        {"the node behind the target made",
         [&] { testsupport::WriteFile(devices / "rfcomm0", {1}); }, {Change::Arrival}},
        {"its group set", [&] { fs::permissions(devices / "rfcomm0", fs::perms::owner_all); },
         {Change::Arrival}},
        {"another adapter beside the target",
         [&] { fs::create_symlink("../../dev/sda", byId / "usb-other"); }, {}},
        {"the target removed", [&] { fs::remove(byId / "usb-radio"); }, {Change::Removal}},
        {"the node it led to no longer matters", [&] { fs::remove(devices / "rfcomm0"); }, {}},
    });
}

TEST_F(DeviceWatchTest, AMissingFolderIsPickedUpWhenItAppears) {
    const fs::path later = root.Path() / "later" / "ports";
    plat::TDeviceWatch watch(later.string(), devices.string());
    ASSERT_GE(watch.Fd(), 0);
    Walk(watch, {
        {"nothing yet", [] {}, {}},
        {"the folder made", [&] { fs::create_directories(later); }, {Change::Arrival}},
        {"a port in it", [&] { testsupport::WriteFile(later / "ttyS2", {1}); }, {Change::Arrival}},
    });
    fs::remove_all(root.Path() / "later");
    const auto gone = watch.ReadChanges();
    EXPECT_FALSE(gone.empty());
    EXPECT_EQ(std::count(gone.begin(), gone.end(), Change::Arrival), 0);
    fs::create_directories(later);
    testsupport::WriteFile(later / "ttyS2", {1});
    EXPECT_FALSE(watch.ReadChanges().empty()) << "the folder made again";
}
