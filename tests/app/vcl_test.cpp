// The class-library stand-in where it differs from the toolkit beneath it.
#include "platform/devwatch.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/PtyPort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolkitProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace plat {
void PrintTo(TDeviceWatch::Change change, std::ostream* out)
{
    *out << (change == TDeviceWatch::Change::Arrival ? "Arrival" : "Removal");
}
}  // namespace plat

TEST(ToolkitFilter, BecomesTheToolkitsForm)
{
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
    for (const auto& c : cases)
        EXPECT_EQ(ToolkitFilter(c.filter), c.expected) << c.filter;
}

TEST(ComboBox, AddingToAnEmptyListSelectsNothing)
{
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

TEST(ProgressBar, PositionStaysWithinTheRange)
{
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

TEST(FileChooser, AnswersTheDialogWithAPathOrACancel)
{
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
    EXPECT_EQ(dialog.FileName,
              "/tmp/\xE5\x8D\x87\xE7\xBA\xA7 \xFF.fot");  // a cancel changes nothing
    SetFileChooser({});
}

TEST(MessageSink, RecordsEachFormOfMessage)
{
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
TEST(PlainText, LabelsAndPanelsShowTheirCaptionAsItIs)
{
    TForm form(nullptr);
    TLabel label(&form);
    TPanel panel(&form);
    for (TControl* control : {static_cast<TControl*>(&label), static_cast<TControl*>(&panel)}) {
        for (const String text :
             {"/tmp/files/<b>bold.fot", "a &amp; b <i>c</i>", "<img src=x>.pack"}) {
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
    void SetUp() override
    {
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

void Walk(plat::TDeviceWatch& watch, const std::vector<WatchStep>& steps)
{
    for (const WatchStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(watch.ReadChanges(), step.changes);
    }
}

TEST_F(DeviceWatchTest, ReportsTheTableNamesComingAndGoing)
{
    plat::TDeviceWatch watch(folder.string(), devices.string());
    ASSERT_GE(watch.Fd(), 0);
    EXPECT_TRUE(fcntl(watch.Fd(), F_GETFD) & FD_CLOEXEC) << "a started program would inherit it";
    Walk(watch,
         {
             {"a file of the table made",
              [&] { testsupport::WriteFile(folder / "ttyACM0", {1}); },
              {Change::Arrival}},
             {"a link made",
              [&] { fs::create_symlink("/dev/null", folder / "ttyUSB0"); },
              {Change::Arrival}},
             {"another name", [&] { fs::create_symlink("/dev/null", folder / "ttyUSB99"); }, {}},
             {"group or mode set",
              [&] { fs::permissions(folder / "ttyACM0", fs::perms::owner_all); },
              {Change::Arrival}},
             {"renamed",
              [&] { fs::rename(folder / "ttyUSB0", folder / "ttyS1"); },
              {Change::Removal, Change::Arrival}},
             {"removed", [&] { fs::remove(folder / "ttyS1"); }, {Change::Removal}},
             {"nothing happened", [] {}, {}},
         });
}

// An adapter behind a link (ports/ttyUSB0 -> serial/by-id/usb-radio ->
// dev/rfcomm0) comes and goes without the link folder changing.
TEST_F(DeviceWatchTest, FollowsTheDevicesFolderAndWhereTheLinksLead)
{
    const fs::path byId = root.Path() / "serial" / "by-id";
    fs::create_symlink(byId / "usb-radio", folder / "ttyUSB0");
    plat::TDeviceWatch watch(folder.string(), devices.string());
    Walk(watch,
         {
             {"a node of the table in the devices folder",
              [&] { testsupport::WriteFile(devices / "ttyACM0", {1}); },
              {Change::Arrival}},
             {"another node there", [&] { testsupport::WriteFile(devices / "sda", {1}); }, {}},
             {"the folders of the link's target made",
              [&] { fs::create_directories(byId); },
              {Change::Arrival}},
             {"the target made",
              [&] { fs::create_symlink("../../dev/rfcomm0", byId / "usb-radio"); },
              {Change::Arrival}},
             {"the node behind the target made",
              [&] { testsupport::WriteFile(devices / "rfcomm0", {1}); },
              {Change::Arrival}},
             {"its group set",
              [&] { fs::permissions(devices / "rfcomm0", fs::perms::owner_all); },
              {Change::Arrival}},
             {"another adapter beside the target",
              [&] { fs::create_symlink("../../dev/sda", byId / "usb-other"); },
              {}},
             {"the target removed", [&] { fs::remove(byId / "usb-radio"); }, {Change::Removal}},
             {"the node it led to no longer matters", [&] { fs::remove(devices / "rfcomm0"); }, {}},
         });
}

TEST_F(DeviceWatchTest, AMissingFolderIsPickedUpWhenItAppears)
{
    const fs::path later = root.Path() / "later" / "ports";
    plat::TDeviceWatch watch(later.string(), devices.string());
    ASSERT_GE(watch.Fd(), 0);
    Walk(watch, {
                    {"nothing yet", [] {}, {}},
                    {"the folder made", [&] { fs::create_directories(later); }, {Change::Arrival}},
                    {"a port in it",
                     [&] { testsupport::WriteFile(later / "ttyS2", {1}); },
                     {Change::Arrival}},
                });
    fs::remove_all(root.Path() / "later");
    const auto gone = watch.ReadChanges();
    EXPECT_FALSE(gone.empty());
    EXPECT_EQ(std::count(gone.begin(), gone.end(), Change::Arrival), 0);
    fs::create_directories(later);
    testsupport::WriteFile(later / "ttyS2", {1});
    EXPECT_FALSE(watch.ReadChanges().empty()) << "the folder made again";
}

// The tool may be started with a relative device folder
// (QUINTARELM_DEVICE_DIR=radio-ports) that is not there yet.
TEST_F(DeviceWatchTest, ARelativeFolderMadeLaterIsPickedUp)
{
    const fs::path started = fs::current_path();
    fs::current_path(root.Path());
    plat::TDeviceWatch watch("radio-ports", devices.string());
    fs::current_path(started);  // the folder is where it was at start, wherever the tool goes
    ASSERT_GE(watch.Fd(), 0);
    const fs::path later = root.Path() / "radio-ports";
    Walk(watch, {
                    {"the folder made", [&] { fs::create_directory(later); }, {Change::Arrival}},
                    {"a port in it",
                     [&] { testsupport::WriteFile(later / "ttyS2", {1}); },
                     {Change::Arrival}},
                });
}

// The user's folder of links is itself a link to a folder elsewhere
// (mine -> deep/ports), and its links lead up from where it really is:
// deep/ports/ttyUSB0 -> ../serial/usb-radio is deep/serial/usb-radio, not
// serial/usb-radio beside mine.
TEST_F(DeviceWatchTest, ALinkLeadsWhereItsFolderReallyIs)
{
    const fs::path real = root.Path() / "deep" / "ports";
    const fs::path mine = root.Path() / "mine";
    fs::create_directories(real);
    fs::create_directories(root.Path() / "deep" / "serial");
    fs::create_directory_symlink(real, mine);
    fs::create_symlink("../serial/usb-radio", mine / "ttyUSB0");
    plat::TDeviceWatch watch(mine.string(), devices.string());
    Walk(watch,
         {
             {"where the text of the link would lead",
              [&] {
                  fs::create_directories(root.Path() / "serial");
                  testsupport::WriteFile(root.Path() / "serial" / "usb-radio", {1});
              },
              {}},
             {"the node where the link really leads",
              [&] { testsupport::WriteFile(root.Path() / "deep" / "serial" / "usb-radio", {1}); },
              {Change::Arrival}},
         });
}

namespace {

// The watch descriptor that the inotify descriptor `fd` holds for the
// folder, from the kernel's account of it; -1 when there is none.
int WatchOfFolder(int fd, const fs::path& folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return -1;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
        int wd;
        unsigned long inode;
        if (std::sscanf(line.c_str(), "inotify wd:%x ino:%lx", &wd, &inode) == 2 &&
            inode == st.st_ino)
            return wd;
    }
    return -1;
}

}  // namespace

// The kernel drops a watch when the file system of its folder is unmounted
// (IN_UNMOUNT, then IN_IGNORED). A test cannot unmount; it drops the device
// folder's watch behind the watch's back, which the kernel reports the same
// way, with IN_IGNORED and nothing else.
TEST_F(DeviceWatchTest, AWatchTheKernelDropsIsMadeAgain)
{
    plat::TDeviceWatch watch(folder.string(), devices.string());
    const int wd = WatchOfFolder(watch.Fd(), folder);
    ASSERT_GE(wd, 0);
    ASSERT_EQ(inotify_rm_watch(watch.Fd(), wd), 0);
    EXPECT_EQ(watch.ReadChanges(), std::vector<Change>{Change::Removal})
        << "what came while it was gone is not known: the ports are looked at again";
    testsupport::WriteFile(folder / "ttyS2", {1});
    EXPECT_EQ(watch.ReadChanges(), std::vector<Change>{Change::Arrival});
}

// The kernel's queue of events overflowed (IN_Q_OVERFLOW): what came
// meanwhile is lost, here the folder that a link leads through. The watch
// says so and follows the folders as they are now.
TEST_F(DeviceWatchTest, AQueueThatOverflowedIsLookedAtAgain)
{
    long limit = 0;
    ASSERT_TRUE(std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit);
    const fs::path byId = root.Path() / "serial" / "by-id";
    fs::create_directories(byId.parent_path());
    fs::create_symlink(byId / "usb-radio", folder / "ttyUSB0");
    plat::TDeviceWatch watch(folder.string(), devices.string());
    ASSERT_GE(watch.Fd(), 0);
    // More events than the queue holds, all of names the watch ignores (two
    // names in turn: the kernel folds an event into the same one before it).
    const fs::path others[] = {folder / "other0", folder / "other1"};
    for (const fs::path& other : others)
        testsupport::WriteFile(other, {1});
    for (long events = 0; events <= limit; ++events)
        fs::permissions(others[events % 2], fs::perms::owner_all);
    fs::create_directory(byId);  // lost with the rest
    EXPECT_EQ(watch.ReadChanges(), std::vector<Change>{Change::Arrival});
    testsupport::WriteFile(byId / "usb-radio", {1});
    EXPECT_EQ(watch.ReadChanges(), std::vector<Change>{Change::Arrival})
        << "the folder made while the events were lost is not watched";
}

// A watched folder moved away (IN_MOVE_SELF) takes its ports with it. The
// watch follows the device folder's path, not the folder that was there.
TEST_F(DeviceWatchTest, AWatchedFolderMovedAwayIsFollowedByItsPath)
{
    const fs::path moved = root.Path() / "moved";
    const fs::path other = root.Path() / "other";
    testsupport::WriteFile(folder / "ttyS2", {1});
    fs::create_directory(other);
    testsupport::WriteFile(other / "ttyS3", {1});
    plat::TDeviceWatch watch(folder.string(), devices.string());
    Walk(watch,
         {
             {"the folder moved away", [&] { fs::rename(folder, moved); }, {Change::Removal}},
             {"a port gone from where it went", [&] { fs::remove(moved / "ttyS2"); }, {}},
             {"another folder moved in its place",
              [&] { fs::rename(other, folder); },
              {Change::Arrival}},
             {"a port of that folder gone",
              [&] { fs::remove(folder / "ttyS3"); },
              {Change::Removal}},
             {"and moved away too", [&] { fs::rename(folder, other); }, {Change::Removal}},
             {"a folder made in its place",
              [&] { fs::create_directory(folder); },
              {Change::Arrival}},
             {"a port in it",
              [&] { testsupport::WriteFile(folder / "ttyS4", {1}); },
              {Change::Arrival}},
         });
}

// A folder made between the refused watch on it and the watch on the folder
// above: the watch above is for a name that is there already and will never
// hear of it. Test seam: the folder is made right after the kernel refused
// the first watch on it.
TEST_F(DeviceWatchTest, AFolderMadeWhileItsWatchWasRefusedIsWatched)
{
    const fs::path byId = root.Path() / "serial" / "by-id";
    const struct {
        const char* what;
        fs::path deviceFolder;
        fs::path refused;  // made at the first refusal of this folder
        fs::path made;
        fs::path port;  // then made, to be reported
    } cases[] = {
        {"the device folder", root.Path() / "later", root.Path() / "later", root.Path() / "later",
         root.Path() / "later" / "ttyS2"},
        {"the device folder and the one above it", root.Path() / "deep" / "ports",
         root.Path() / "deep", root.Path() / "deep" / "ports",
         root.Path() / "deep" / "ports" / "ttyS2"},
        {"the folder a link leads into", folder, byId, byId, byId / "usb-radio"},
    };
    fs::create_directories(byId.parent_path());
    fs::create_symlink(byId / "usb-radio", folder / "ttyUSB0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool made = false;
        auto addWatch = [&](int fd, const char* path, uint32_t mask) {
            const int wd = inotify_add_watch(fd, path, mask);
            if (wd < 0 && !made && path == c.refused.string()) {
                const int error = errno;
                made = fs::create_directories(c.made);
                errno = error;
            }
            return wd;
        };
        plat::TDeviceWatch watch(c.deviceFolder.string(), devices.string(), addWatch);
        ASSERT_TRUE(made);
        testsupport::WriteFile(c.port, {1});
        EXPECT_EQ(watch.ReadChanges(), std::vector<Change>{Change::Arrival});
    }
}

// Test seam: no folder can be made unwatchable for root (who may enter any
// folder) nor the watch limit reached without changing the machine, so the
// device folder's watch is refused the way the kernel refuses it. A missing
// folder is the normal case and is watched for from above; any other reason
// is said once on stderr, however often the watches are made anew.
TEST_F(DeviceWatchTest, AFolderThatCannotBeWatchedIsSaidOnce)
{
    const struct {
        const char* what;
        int error;
        std::string said;
    } cases[] = {
        {"the watch limit", ENOSPC,
         "quintarelm-upgrade: cannot watch " + folder.string() +
             " for ports coming and going: the limit of inotify watches is reached (raise "
             "fs.inotify.max_user_watches)\n"},
        {"no permission", EACCES,
         "quintarelm-upgrade: cannot watch " + folder.string() +
             " for ports coming and going: Permission denied\n"},
        {"missing", ENOENT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto refuseFolder = [&](int fd, const char* path, uint32_t mask) {
            if (path != folder.string())
                return inotify_add_watch(fd, path, mask);
            errno = c.error;
            return -1;
        };
        testing::internal::CaptureStderr();
        {
            plat::TDeviceWatch watch(folder.string(), devices.string(), refuseFolder);
            Walk(watch,
                 {
                     {"a port in the devices folder, still followed",
                      [&] { testsupport::WriteFile(devices / "ttyACM0", {1}); },
                      {Change::Arrival}},
                     {"and gone", [&] { fs::remove(devices / "ttyACM0"); }, {Change::Removal}},
                 });
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    }
}

// The window hears of the changes noticed together as one notice of a
// port: an arrival when they hold one, else a removal.
TEST(DeviceNotice, ChangesNoticedTogetherAreOneNotice)
{
    testsupport::TDeviceDir dir;  // before the window, which watches it
    struct TNoticeRecorder : TForm {
        using TForm::TForm;
        void Dispatch(TMessage& message) override
        {
            if (message.Msg != WM_DEVICECHANGE)
                return;
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(message.LParam);
            EXPECT_EQ(header->dbch_devicetype, DBT_DEVTYP_PORT);
            seen.push_back(message.WParam);
        }
        std::vector<uintptr_t> seen;
    } window(nullptr);
    const fs::path folder = dir.Path();
    auto make = [&](const char* name) { testsupport::WriteFile(folder / name, {1}); };
    auto remove = [&](const char* name) { fs::remove(folder / name); };
    const struct {
        const char* what;
        std::function<void()> act;
        std::vector<uintptr_t> notices;
    } steps[] = {
        {"nothing", [] {}, {}},
        {"two ports come",
         [&] {
             make("ttyS0");
             make("ttyS1");
         },
         {DBT_DEVICEARRIVAL}},
        {"both go",
         [&] {
             remove("ttyS0");
             remove("ttyS1");
         },
         {DBT_DEVICEREMOVECOMPLETE}},
        {"one comes and goes",
         [&] {
             make("ttyS2");
             remove("ttyS2");
         },
         {DBT_DEVICEARRIVAL}},
        {"a third comes", [&] { make("ttyS3"); }, {DBT_DEVICEARRIVAL}},
        {"it goes, another comes",
         [&] {
             remove("ttyS3");
             make("ttyS4");
         },
         {DBT_DEVICEARRIVAL}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(window.DeliverDeviceChanges(), int(step.notices.size()));
        EXPECT_EQ(window.seen, step.notices);
        window.seen.clear();
    }
}
