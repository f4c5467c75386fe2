// The port list: the probe at start, and its refresh on device-change notices.
#include "tests/app/ExpectedMessages.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/HeldElsewhere.h"
#include "tests/support/OpenCounter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolkitProbe.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<bool> FlashEnabled(const TForm1& window)
{
    return {window.Button1->Enabled(), window.Button2->Enabled(), window.Button9->Enabled()};
}

const std::vector<bool> allOn{true, true, true};
const std::vector<bool> allOff{false, false, false};

// A device-change message as the system sends it to every top-level window.
void Notice(TForm1& window, uintptr_t event, uint32_t deviceType)
{
    DEV_BROADCAST_HDR header{sizeof(DEV_BROADCAST_HDR), deviceType, 0};
    TMessage message;
    message.Msg = WM_DEVICECHANGE;
    message.WParam = event;
    message.LParam = reinterpret_cast<intptr_t>(&header);
    window.WndProc(message);
}

// Lets the event loop run until the port list shows these items.
bool ListShows(TForm1& window, const std::vector<String>& items)
{
    return Application->ProcessMessagesUntil([&] { return window.ComboBox1->Items() == items; });
}

}  // namespace

using PortList = WindowFixture;

TEST_F(PortList, NoPortGivesNoneAndDisablesTheFlashButtons)
{
    TForm1& window = Start();
    EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"None"});
    EXPECT_EQ(window.ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(window.ComboBox1->Text(), "None");
    EXPECT_EQ(FlashEnabled(window), allOff);
    for (TButton* choose : {window.Button5, window.Button6, window.Button8})
        EXPECT_TRUE(choose->Enabled()) << choose->Name;
    EXPECT_TRUE(shown.empty());
}

TEST_F(PortList, PresentPortsAreListedInNumberOrderWithTheFirstSelected)
{
    AddPort(12);
    AddPort(3);
    TForm1& window = Start();
    EXPECT_EQ(window.ComboBox1->Items(), (std::vector<String>{"COM3", "COM12"}));
    EXPECT_EQ(window.ComboBox1->Text(), "COM3");
    EXPECT_EQ(FlashEnabled(window), allOn);
}

TEST_F(PortList, AddingAndRemovingALinkRefreshesTheList)
{
    AddPort(5);
    AddPort(12);
    TForm1& window = Start();
    window.ComboBox1->SetItemIndex(1);  // the user picked COM12

    auto listShows = [&](std::vector<String> items) {
        return Application->ProcessMessagesUntil(
            [&] { return window.ComboBox1->Items() == items; });
    };
    testsupport::TPtyPort& com3 = AddPort(3);  // plugged in while the tool runs
    EXPECT_TRUE(listShows({"COM3", "COM5", "COM12"}));
    EXPECT_EQ(window.ComboBox1->Text(), "COM3");

    window.ComboBox1->SetItemIndex(2);
    com3.Unlink();
    EXPECT_TRUE(listShows({"COM5", "COM12"}));
    EXPECT_EQ(window.ComboBox1->Text(), "COM5");

    ports.clear();  // every adapter pulled out
    EXPECT_TRUE(listShows({"None"}));
    EXPECT_EQ(FlashEnabled(window), allOff);
}

// The user's own folder of links (ttyUSB0 -> .../serial/by-id/usb-radio):
// the adapter comes and goes behind the link, the folder itself never
// changes. Also when the folder the link points into is made with the
// adapter, as the first adapter makes /dev/serial/by-id.
TEST_F(PortList, AnAdapterBehindALinkComesAndGoes)
{
    for (const bool folderAtStart : {true, false}) {
        SCOPED_TRACE(folderAtStart ? "target folder there at start" : "target folder made later");
        testsupport::TTempFolder tree;
        const fs::path byId = tree.Path() / "serial" / "by-id";
        if (folderAtStart)
            fs::create_directories(byId);
        testsupport::TPtyPort& adapter = AddPort(17);
        adapter.Unlink();
        fs::create_symlink(byId / "usb-radio", devices->ComPath(17));
        TForm1& window = Start();
        EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"None"});

        fs::create_directories(byId);
        fs::create_symlink(adapter.SlavePath(), byId / "usb-radio");  // plugged in
        EXPECT_TRUE(ListShows(window, {"COM17"}));
        fs::remove(byId / "usb-radio");  // pulled out
        EXPECT_TRUE(ListShows(window, {"None"}));
        form.reset();
        ports.clear();
    }
}

// A device folder that is not there at start gives "None", and its ports
// are listed once it is made.
TEST_F(PortList, ADeviceFolderMadeLaterIsPickedUp)
{
    const fs::path later = fs::path(devices->Path()) / "later" / "ports";
    setenv("QUINTARELM_DEVICE_DIR", later.c_str(), 1);  // the fixture's folder restores it
    testsupport::TPtyPort& adapter = AddPort(3);
    adapter.Unlink();
    TForm1& window = Start();
    EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"None"});
    fs::create_directories(later);
    fs::create_symlink(adapter.SlavePath(), later / "ttyS2");
    EXPECT_TRUE(ListShows(window, {"COM3"}));
}

// One adapter makes several changes (its node, its group, its links): a
// burst of changes costs a refresh or a few, not one each, since every
// refresh opens every present port and each close moves its modem lines.
// Whether the burst is read at once or piece by piece between other events.
TEST_F(PortList, ABurstOfChangesCostsAFewRefreshes)
{
    for (const bool spread : {false, true}) {
        SCOPED_TRACE(spread ? "read piece by piece" : "read at once");
        testsupport::TPtyPort& com3 = AddPort(3);
        AddPort(12);
        TForm1& window = Start();
        // Each refresh opens every present port once.
        testsupport::TOpenCounter probes(com3.SlavePath());
        ASSERT_TRUE(probes.Watching());
        const std::string nowhere = devices->Path() + "/nowhere";
        for (int i = 0; i < 150; ++i) {
            const std::string link = devices->ComPath(17 + i % 24);  // ttyUSB0..23
            fs::create_symlink(nowhere, link);
            fs::remove(link);
            if (i == 50)
                AddPort(5);
            if (i == 100)
                ports[1]->Unlink();  // COM12 goes
            if (spread)
                Application->ProcessMessages();
        }
        EXPECT_TRUE(ListShows(window, {"COM3", "COM5"}));
        window.DeliverDeviceChanges();  // whatever is still settling
        EXPECT_EQ(window.ComboBox1->Items(), (std::vector<String>{"COM3", "COM5"}));
        // Read at once, the burst is one notice. Read piece by piece, a
        // stall of this thread longer than the settle time (a busy machine)
        // ends a burst early: a few more, never one a change.
        const int refreshes = probes.Opens();
        EXPECT_GE(refreshes, 1);
        EXPECT_LE(refreshes, spread ? 10 : 3);
        form.reset();
        ports.clear();
    }
}

// A refresh closes the list's open drop-down: it would keep the old size
// and show stale entries.
TEST_F(PortList, ARefreshClosesTheOpenDropDown)
{
    AddPort(3);
    TForm1& window = Start();
    testsupport::SetDroppedDown(*window.ComboBox1, true);
    ASSERT_TRUE(testsupport::DroppedDown(*window.ComboBox1));
    AddPort(5);
    EXPECT_TRUE(Application->ProcessMessagesUntil([&] {
        return window.ComboBox1->Items() == std::vector<String>{"COM3", "COM5"};
    }));
    EXPECT_FALSE(testsupport::DroppedDown(*window.ComboBox1));
}

TEST_F(PortList, OnlyPortArrivalAndRemovalNoticesRefresh)
{
    AddPort(3);
    TForm1& window = Start();
    AddPort(5);
    window.DeliverDeviceChanges();  // what the watch saw goes by; the list is rebuilt
    window.ComboBox1->Clear();
    window.ComboBox1->Add("COM3");
    window.ComboBox1->SetItemIndex(0);

    const struct {
        const char* what;
        uintptr_t event;
        uint32_t deviceType;
        bool refreshes;
    } notices[] = {
        {"a volume arrived", DBT_DEVICEARRIVAL, 2, false},
        {"a device interface arrived", DBT_DEVICEARRIVAL, 5, false},
        {"query to remove a port", 0x8001, DBT_DEVTYP_PORT, false},
        {"removal of a port pending", 0x8003, DBT_DEVTYP_PORT, false},
        {"a port arrived", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, true},
        {"a port was removed", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, true},
    };
    for (const auto& n : notices) {
        SCOPED_TRACE(n.what);
        window.ComboBox1->Clear();
        window.ComboBox1->Add("COM3");
        window.ComboBox1->SetItemIndex(0);
        Notice(window, n.event, n.deviceType);
        const std::vector<String> expected =
            n.refreshes ? std::vector<String>{"COM3", "COM5"} : std::vector<String>{"COM3"};
        EXPECT_EQ(window.ComboBox1->Items(), expected);
    }
}

TEST_F(PortList, PortHeldOpenElsewhereIsNotListed)
{
    AddPort(3);
    TForm1& window = Start();
    TSerialPort holder;  // another program (or our own running job) holds COM3
    ASSERT_TRUE(holder.Open(window.Handle(), 3, 19200, NOPARITY, 8, ONESTOPBIT,
                            EV_RXCHAR | EV_TXEMPTY, 2048));

    Notice(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"None"});
    EXPECT_EQ(FlashEnabled(window), allOff);

    AddPort(5);
    Notice(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"COM5"});
    EXPECT_EQ(FlashEnabled(window), allOn);

    holder.Close();
    Notice(window, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT);
    EXPECT_EQ(window.ComboBox1->Items(), (std::vector<String>{"COM3", "COM5"}));
}

// A terminal program that opened the adapter with no lock would eat the
// radio's replies: while it has the port open, the port is not listed and a
// job that still shows it (the list is older) does not get it.
TEST_F(PortList, PortAnotherProgramHasOpenIsNotListedNorFlashedOver)
{
    testsupport::TPtyPort& pty = AddPort(3);
    TForm1& window = Start();
    ASSERT_EQ(window.ComboBox1->Items(), std::vector<String>{"COM3"});
    testsupport::TTempFolder files("held-port");
    const std::string pack = files.Write("font.pack", std::vector<uint8_t>(3000, 0x5A));
    SetFileChooser([&](const TOpenDialog&) -> std::optional<String> { return pack; });
    window.Button6->Click();

    auto holder = std::make_unique<testsupport::THeldElsewhere>(pty.SlavePath());
    window.Button1->Click();
    EXPECT_EQ(shown, std::vector<TShownMessage>{Expected::OpenFailed});
    EXPECT_EQ(JobBusy, 0);
    EXPECT_TRUE(pty.ReadExactly(1, 200ms).empty()) << "a request went out on the held line";
    Notice(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"None"});
    EXPECT_EQ(FlashEnabled(window), allOff);

    holder.reset();  // the other program ends
    Notice(window, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT);
    EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"COM3"});
    EXPECT_EQ(FlashEnabled(window), allOn);
}

// Two adapters, each taken by a terminal program of its own: the refresh
// lists neither of them, only the free third one.
TEST_F(PortList, TwoPortsHeldByTwoProgramsAreNeitherListed)
{
    testsupport::TPtyPort& first = AddPort(3);
    testsupport::TPtyPort& second = AddPort(5);
    AddPort(17);
    TForm1& window = Start();
    ASSERT_EQ(window.ComboBox1->Items(), (std::vector<String>{"COM3", "COM5", "COM17"}));
    testsupport::THeldElsewhere one(first.SlavePath()), other(second.SlavePath());
    Notice(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    EXPECT_EQ(window.ComboBox1->Items(), std::vector<String>{"COM17"});
    EXPECT_EQ(window.ComboBox1->Text(), "COM17");
}

TEST_F(PortList, RefreshDuringAJobEnablesEveryFlashButton)
{
    AddPort(3);
    TForm1& window = Start();
    JobBusy = 1;  // a job runs and has disabled its own button
    window.Button1->SetEnabled(false);
    Notice(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    EXPECT_EQ(FlashEnabled(window), allOn);
    JobBusy = 0;
}
