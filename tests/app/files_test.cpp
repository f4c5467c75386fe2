// Upgrade files: the bounded loader, the scrambling, and the three choosers.
#include "app/Globals.h"
#include "app/UpgradeFiles.h"
#include "platform/vcl/Exception.h"
#include "tests/app/AppFixture.h"
#include "tests/app/ExpectedMessages.h"
#include "tests/support/OpenCounter.h"
#include "tests/support/Pattern.h"
#include "tests/support/PtyPort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolkitProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using testsupport::Pattern;
using testsupport::TTempFolder;

// Bytes this process has read so far.
uint64_t BytesReadByProcess()
{
    // Each line of /proc/self/io is a key followed by a number, so reading them in pairs walks the
    // file; rchar counts bytes passed through read calls, whether or not they came from disk, so
    // the zeros of a sparse file count as well.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// The table pins the loader's results: an empty file gives 0 and copies nothing, and anything up
// to the capacity is copied whole. One byte over it gives 1 with the buffer untouched, the same
// result as a genuine one-byte file, so the result alone cannot tell the two apart.
TEST(Loader, LengthsAroundTheCapacity)
{
    constexpr uint32_t capacity = 64;
    TTempFolder folder;
    const struct {
        size_t size;
        uint32_t result;
        bool copied;
    } cases[] = {{0, 0, false},
                 {1, 1, true},
                 {2, 2, true},
                 {63, 63, true},
                 {capacity, capacity, true},
                 {capacity + 1, 1, false},
                 {4096, 1, false}};
    for (const auto& c : cases) {
        const Bytes content = Pattern(c.size, 7);
        const std::string file = folder.Write("f" + std::to_string(c.size), content);
        // Eight guard bytes of 0xCC past the capacity show any write beyond it.
        Bytes dest(capacity + 8, 0xCC);
        EXPECT_EQ(LoadFileToBuffer(file, dest.data(), capacity), c.result) << c.size;
        Bytes expected(capacity + 8, 0xCC);
        // Only the file's own bytes replace the guard pattern, so the rest of the buffer must
        // still read 0xCC after a copy.
        if (c.copied)
            std::copy(content.begin(), content.end(), expected.begin());
        EXPECT_EQ(dest, expected) << c.size;
    }
}

// The file is made sparse with truncate, so it costs no disk space. The read budget of the image
// size plus one page shows the loader refuses it without reading a gigabyte.
TEST(Loader, OverlongFileIsNotReadWhole)
{
    TTempFolder folder;
    const std::string file = folder.Write("huge.pack", {'x'});
    ASSERT_EQ(truncate(file.c_str(), off_t{1} << 30), 0);  // 1 GiB, sparse
    Bytes dest(FontImageSize);
    const uint64_t before = BytesReadByProcess();
    // Without this check an unreadable /proc/self/io would give 0 both times, and the bound below
    // would pass for any loader.
    ASSERT_GT(before, 0u) << "/proc/self/io unreadable";
    EXPECT_EQ(LoadFileToBuffer(file, dest.data(), FontImageSize), 1u);
    EXPECT_LE(BytesReadByProcess() - before, uint64_t{FontImageSize} + 4096);
    EXPECT_EQ(dest[0], 0);
}

TEST(Loader, FifoIsRefusedWithoutWaiting)
{
    TTempFolder folder;
    const std::string fifo = folder.Path("pipe.fot");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang
    Bytes dest(16, 0xCC);
    // A FIFO gets the same refusal as an overlong file and leaves the buffer as it was; a loader
    // that opened it blocking would hang the test instead of failing it.
    EXPECT_EQ(LoadFileToBuffer(fifo, dest.data(), 16), 1u);
    EXPECT_EQ(dest, Bytes(16, 0xCC));
}

// A missing file and a folder: nothing to read, so nothing may change.
TEST(Loader, UnopenableFileRaisesWithPathAndReason)
{
    TTempFolder folder;
    fs::create_directory(folder.Path("folder.fot"));
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{folder.Path("missing.pack"), "No such file or directory"},
                 {folder.Path("folder.fot"), "Is a directory"}};
    for (const auto& c : cases) {
        Bytes dest(16, 0xCC);
        try {
            LoadFileToBuffer(c.path, dest.data(), 16);
            ADD_FAILURE() << "no exception for " << c.path;
        } catch (const EFOpenError& e) {
            EXPECT_NE(e.Message().find(c.path), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
        }
        EXPECT_EQ(dest, Bytes(16, 0xCC)) << c.path;
    }
}

// The name mixes Chinese and accented letters. A result of 5 with the 5-byte content, rather than
// the decoy's 9 bytes, shows the exact path was opened.
TEST(Loader, OpensExactlyThePathGiven)
{
    TTempFolder folder;
    const Bytes content = Pattern(5);
    const std::string file = folder.Write("字库 ä.pack", content);
    folder.Write("__ _.pack", Pattern(9));  // where a lossy conversion would land
    Bytes dest(16);
    EXPECT_EQ(LoadFileToBuffer(file, dest.data(), 16), 5u);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 5), content);
}

// Since 31 is odd, i * 31 runs through all 256 byte values once, and the XOR with a constant keeps
// them distinct. Every entry therefore differs, and a wrong table index would show.
struct TestTable {
    uint8_t values[256];
    TestTable()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = static_cast<uint8_t>(0x5B ^ (i * 31));
    }
};

// 600 bytes make the index wrap past 256, so byte 300 must use entry 44. The 100 bytes past the
// length must stay plain.
TEST(Scramble, EntryIModulo256)
{
    const TestTable table;
    Bytes buffer = Pattern(700, 3);
    const Bytes plain = buffer;
    ScrambleBuffer(buffer.data(), 600, table.values);
    for (size_t i = 0; i < 600; ++i)
        ASSERT_EQ(buffer[i], plain[i] ^ table.values[i % 256]) << i;
    EXPECT_EQ(Bytes(buffer.begin() + 600, buffer.end()), Bytes(plain.begin() + 600, plain.end()));
    // One pass: scrambling again restores the plain bytes.
    ScrambleBuffer(buffer.data(), 600, table.values);
    EXPECT_EQ(buffer, plain);
}

}  // namespace

// ---- The choosers --------------------------------------------------------

namespace {

// Choose writes the file, queues its path as the dialog's answer and calls the handler through a
// member pointer with a null sender, as a button click would.
class Choosers : public AppFixture {
protected:
    TTempFolder folder;

    // Chooses a file of these bytes with the given chooser.
    void Choose(void (TForm1::*chooser)(TObject*), const std::string& name, const Bytes& content)
    {
        answers.push_back(folder.Write(name, content));
        (form.get()->*chooser)(nullptr);
    }
};

// Files of 0 and 1 bytes are refused with LoadFailed, from 2 bytes up to the image size they are
// accepted, and one byte more gives the loader's length of 1 and a refusal. FontFileLength takes
// the loader's result even when the file is refused.
TEST_F(Choosers, PackLengths)
{
    const struct {
        size_t size;
        uint32_t length;
        bool accepted;
    } cases[] = {{0, 0, false},
                 {1, 1, false},
                 {2, 2, true},
                 {1000, 1000, true},
                 {FontImageSize, FontImageSize, true},
                 {FontImageSize + 1, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        form->Panel2->SetCaption("earlier");
        const Bytes content = Pattern(c.size, 5);
        // The image is captured before each case so a refusal can be checked to leave it
        // unchanged.
        const Bytes before(FontImage, FontImage + FontImageSize);
        shown.clear();
        Choose(&TForm1::Button6Click, "f.pack", content);
        EXPECT_EQ(FontFileLength, c.length);
        if (c.accepted) {
            EXPECT_EQ(form->Panel2->Caption(), folder.Path("f.pack"));
            EXPECT_TRUE(shown.empty());
            // Accepted bytes are scrambled with entry i modulo 256 of ScrambleTable, matching the
            // Scramble test above.
            for (size_t i = 0; i < c.size; ++i)
                ASSERT_EQ(FontImage[i], content[i] ^ ScrambleTable[i % 256]) << i;
        } else {
            EXPECT_EQ(form->Panel2->Caption(), "earlier");
            EXPECT_EQ(shown, std::vector<TShownMessage>{Expected::LoadFailed});
            Bytes expected = before;
            if (c.size == 1)
                expected[0] = content[0];  // a one-byte file lands unscrambled
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), FontImage));
        }
    }
    // Six cases, six dialogs, each with the pack filter.
    EXPECT_EQ(filters, std::vector<String>(6, "Archive Files(*.pack)|*.pack"));
}

// Accepted files report their size minus the 36-byte header, so 296 gives 260 and 297 gives 261.
// Smaller files from 2 bytes upward are refused with 0, and the loader's 0 and 1 results (empty
// and overlong) are refused as they stand.
TEST_F(Choosers, FotLengthsAndHeader)
{
    const struct {
        size_t size;
        uint32_t dataLength;
        bool accepted;
    } cases[] = {{0, 0, false},
                 {1, 1, false},
                 {2, 0, false},
                 {35, 0, false},
                 {36, 0, false},
                 {37, 0, false},
                 {295, 0, false},
                 {296, 260, true},
                 {297, 261, true},
                 {McuImageSize, McuImageSize - 36, true},
                 {McuImageSize + 1, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        form->Panel1->SetCaption("earlier");
        // Poisoning the length and the image makes a case that writes nothing visible.
        McuDataLength = 777;
        std::memset(McuImage, 0xCC, McuImageSize);
        shown.clear();
        const Bytes content = Pattern(c.size, 9);
        Choose(&TForm1::Button5Click, "f.fot", content);
        EXPECT_EQ(McuDataLength, c.dataLength);
        // Every load that returns renews the header from the image.
        EXPECT_EQ(Bytes(McuHeader, McuHeader + 36), Bytes(McuImage, McuImage + 36));
        // An overlong file is not copied at all, so the image stays all 0xCC.
        const bool copied = c.size <= McuImageSize;
        for (size_t i = 0; i < McuImageSize; ++i)
            ASSERT_EQ(McuImage[i], copied && i < c.size ? content[i] : 0xCC) << i;
        if (c.accepted) {
            EXPECT_EQ(form->Panel1->Caption(), folder.Path("f.fot"));
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(Bytes(McuHeader + 29, McuHeader + 36),
                      Bytes(content.begin() + 29, content.begin() + 36));
        } else {
            EXPECT_EQ(form->Panel1->Caption(), "earlier");
            EXPECT_EQ(shown, std::vector<TShownMessage>{Expected::LoadFailed});
        }
    }
    EXPECT_EQ(filters.front(), "Archive Files(*.fot)|*.fot");
}

// Both choosers show the Chinese load failure when EnglishUi is 0: an empty pack and a fot one
// byte short of its header.
TEST_F(Choosers, LoadFailureInChinese)
{
    EnglishUi = 0;
    Choose(&TForm1::Button6Click, "empty.pack", {});
    Choose(&TForm1::Button5Click, "short.fot", Pattern(35));
    EXPECT_EQ(shown, (std::vector<TShownMessage>{Expected::LoadFailedZh, Expected::LoadFailedZh}));
}

// A shorter pack rescrambles only its own 700 bytes; bytes 700 to 899 keep the longer file's
// scrambled bytes. Choosing the same file twice gives the same image, so each load scrambles fresh
// file bytes rather than toggling the buffer.
TEST_F(Choosers, ScrambledImageKeepsTheOlderTailAndRepeats)
{
    const Bytes longer = Pattern(900, 1);
    const Bytes shorter = Pattern(700, 2);
    Choose(&TForm1::Button6Click, "long.pack", longer);
    const Bytes afterLong(FontImage, FontImage + 900);
    Choose(&TForm1::Button6Click, "short.pack", shorter);
    EXPECT_EQ(FontFileLength, 700u);
    EXPECT_EQ(Bytes(FontImage + 700, FontImage + 900),
              Bytes(afterLong.begin() + 700, afterLong.end()));
    const Bytes afterShort(FontImage, FontImage + 900);
    Choose(&TForm1::Button6Click, "short.pack", shorter);
    EXPECT_EQ(Bytes(FontImage, FontImage + 900), afterShort);
}

// With no answer queued each dialog returns nothing, so three dialogs open yet nothing changes.
TEST_F(Choosers, CancelAndBusyChangeNothing)
{
    Choose(&TForm1::Button6Click, "a.pack", Pattern(10));
    Choose(&TForm1::Button5Click, "a.fot", Pattern(400));
    answers.push_back(folder.Path("a.dfu"));
    form->Button8Click(nullptr);
    const Bytes font(FontImage, FontImage + 16), mcu(McuImage, McuImage + 400);
    const auto check = [&] {
        EXPECT_EQ(FontFileLength, 10u);
        // 400 bytes minus the 36-byte header.
        EXPECT_EQ(McuDataLength, 364u);
        EXPECT_EQ(form->Panel1->Caption(), folder.Path("a.fot"));
        EXPECT_EQ(form->Panel2->Caption(), folder.Path("a.pack"));
        EXPECT_EQ(form->Panel3->Caption(), folder.Path("a.dfu"));
        EXPECT_EQ(Bytes(FontImage, FontImage + 16), font);
        EXPECT_EQ(Bytes(McuImage, McuImage + 400), mcu);
        EXPECT_TRUE(shown.empty());
    };

    filters.clear();
    for (auto chooser : {&TForm1::Button5Click, &TForm1::Button6Click, &TForm1::Button8Click})
        (form.get()->*chooser)(nullptr);  // no answer queued: cancelled
    EXPECT_EQ(filters.size(), 3u);
    check();

    // While JobBusy is set no chooser opens its dialog at all, so the queued b.pack is never
    // taken.
    JobBusy = 1;
    filters.clear();
    answers.push_back(folder.Write("b.pack", Pattern(20)));
    for (auto chooser : {&TForm1::Button5Click, &TForm1::Button6Click, &TForm1::Button8Click})
        (form.get()->*chooser)(nullptr);
    EXPECT_TRUE(filters.empty()) << "a dialog opened while a job runs";
    check();
}

// CallHandler passes the raised EFOpenError to the application's handler, which shows one
// MessageBox naming the path and reason. The lengths, header and panels from the earlier loads
// must survive.
TEST_F(Choosers, UnopenableFileShowsErrorAndChangesNothing)
{
    Choose(&TForm1::Button6Click, "a.pack", Pattern(10));
    Choose(&TForm1::Button5Click, "a.fot", Pattern(400));
    const Bytes header(McuHeader, McuHeader + 36);
    for (auto chooser : {&TForm1::Button5Click, &TForm1::Button6Click}) {
        shown.clear();
        const std::string missing = folder.Path("gone");
        answers.push_back(missing);
        CallHandler([&] { (form.get()->*chooser)(nullptr); });
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Form, "MessageBox");
        EXPECT_NE(shown[0].Text.find(missing), std::string::npos) << shown[0].Text;
        EXPECT_NE(shown[0].Text.find("No such file"), std::string::npos) << shown[0].Text;
        EXPECT_EQ(FontFileLength, 10u);
        EXPECT_EQ(McuDataLength, 364u);
        EXPECT_EQ(Bytes(McuHeader, McuHeader + 36), header);
        EXPECT_EQ(form->Panel1->Caption(), folder.Path("a.fot"));
        EXPECT_EQ(form->Panel2->Caption(), folder.Path("a.pack"));
    }
}

// A file chosen through a link (latest.fot -> v1.5.fot) loads as the file
// itself, and its panel shows the path as chosen: the link's.
TEST_F(Choosers, FileBehindALinkLoadsLikeTheFileItself)
{
    const Bytes fot = Pattern(400, 3), pack = Pattern(10, 4);
    folder.Write("v1.5.fot", fot);
    folder.Write("v1.5.pack", pack);
    folder.Write("v1.5.dfu", {1, 2, 3});
    for (const char* ext : {".fot", ".pack", ".dfu"})
        fs::create_symlink(std::string("v1.5") + ext, folder.Path(std::string("latest") + ext));

    // 400 bytes behind the link give 364 data bytes, and the panel keeps the link's name, not its
    // target's.
    answers.push_back(folder.Path("latest.fot"));
    form->Button5Click(nullptr);
    EXPECT_EQ(McuDataLength, 364u);
    EXPECT_EQ(Bytes(McuImage, McuImage + 400), fot);
    EXPECT_EQ(form->Panel1->Caption(), folder.Path("latest.fot"));

    answers.push_back(folder.Path("latest.pack"));
    form->Button6Click(nullptr);
    EXPECT_EQ(FontFileLength, 10u);
    // With only 10 bytes, index i needs no modulo.
    for (size_t i = 0; i < pack.size(); ++i)
        EXPECT_EQ(FontImage[i], pack[i] ^ ScrambleTable[i]) << i;
    EXPECT_EQ(form->Panel2->Caption(), folder.Path("latest.pack"));

    answers.push_back(folder.Path("latest.dfu"));
    form->Button8Click(nullptr);
    EXPECT_EQ(form->Panel3->Caption(), folder.Path("latest.dfu"));
    EXPECT_TRUE(shown.empty());
}

// A FIFO or a serial device, itself or behind a link, is refused with the
// load failure before it is opened: opening a tty raises its modem lines,
// which can key a radio.
TEST_F(Choosers, NotARegularFileIsRefusedWithoutBeingOpened)
{
    const std::string fifo = folder.Path("pipe.pack");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("pipe.pack", folder.Path("latest.pack"));
    testsupport::TDeviceDir devices;
    testsupport::TPtyPort serial(devices, 17);  // ttyUSB0, a link to the device
    for (const std::string& path : {fifo, folder.Path("latest.pack"), devices.ComPath(17)}) {
        SCOPED_TRACE(path);
        testsupport::TOpenCounter counter(path);
        ASSERT_TRUE(counter.Watching());
        // The test opens the path itself once, to prove the counter sees opens, before requiring
        // that the choosers make none.
        close(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
        ASSERT_EQ(counter.Opens(), 1) << "the counter misses an open";
        for (auto chooser : {&TForm1::Button5Click, &TForm1::Button6Click}) {
            shown.clear();
            answers.push_back(path);
            (form.get()->*chooser)(nullptr);
            EXPECT_EQ(counter.Opens(), 0);
            EXPECT_EQ(shown, std::vector<TShownMessage>{Expected::LoadFailed});
        }
        // Both lengths hold the refusal result of 1, and the panels stay empty since no earlier
        // load filled them.
        EXPECT_EQ(McuDataLength, 1u);
        EXPECT_EQ(FontFileLength, 1u);
        EXPECT_EQ(form->Panel1->Caption(), "");
        EXPECT_EQ(form->Panel2->Caption(), "");
    }
}

// The panels show the chosen path as it is, whatever it holds.
TEST_F(Choosers, PanelsShowAPathThatLooksLikeMarkupAsItIs)
{
    // The name holds tag and entity text; ShownText reads what each panel actually displays, which
    // must be the path character for character.
    const std::string name = "<b>bold &amp; <img src=x>";
    Choose(&TForm1::Button5Click, name + ".fot", Pattern(400));
    Choose(&TForm1::Button6Click, name + ".pack", Pattern(10));
    answers.push_back(folder.Path(name + ".dfu"));
    form->Button8Click(nullptr);
    EXPECT_EQ(testsupport::ShownText(*form->Panel1), folder.Path(name + ".fot"));
    EXPECT_EQ(testsupport::ShownText(*form->Panel2), folder.Path(name + ".pack"));
    EXPECT_EQ(testsupport::ShownText(*form->Panel3), folder.Path(name + ".dfu"));
    EXPECT_TRUE(shown.empty());
}

// The *.dfu is never opened: a FIFO, itself or behind a link, would hang an
// open, a missing file would fail it.
TEST_F(Choosers, DfuPathIsStoredWithoutOpeningTheFile)
{
    // A write-only FIFO, its link, a missing file and a non-dfu name are all stored as chosen,
    // with no message, and each of the four dialogs used the dfu filter.
    const std::string fifo = folder.Path("bt.dfu");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0200), 0);
    fs::create_symlink("bt.dfu", folder.Path("latest.dfu"));
    for (const std::string& path :
         {fifo, folder.Path("latest.dfu"), folder.Path("missing.dfu"), folder.Path("other.txt")}) {
        answers.push_back(path);
        form->Button8Click(nullptr);
        EXPECT_EQ(form->Panel3->Caption(), path);
    }
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(filters, std::vector<String>(4, "Archive Files(*.dfu)|*.dfu"));
}

}  // namespace
