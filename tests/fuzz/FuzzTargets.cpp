/*
 * Fuzz targets that drive one long-lived TForm1, built offscreen and shared by every input.
 * ReplyCheck turns an input into a job state plus a stream of port bytes, passes the bytes through
 * Dispatch into the receive buffer, runs CheckReplyFrame on them and fires the job's checker and
 * sender timers once. FileChoosers writes the input as a file and runs both file choosers on it.
 * PageBuilder loads the file as a *.fot, checks each page packet against the file and then runs
 * the sender over every page. TheWorld builds the shared World after StartToolkit, ResetJob
 * returns timers and globals to their start values before each input, and a broken Require aborts
 * with the rule's text so the fuzzer reports a crash.
 */
#include "tests/fuzz/FuzzTargets.h"

#include "app/A1Frame.h"
#include "app/Globals.h"
#include "app/Main.h"
#include "app/McuPackets.h"
#include "app/Messages.h"
#include "app/UpgradeFiles.h"
#include "tests/support/Scramble.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Aborting turns a broken rule into a crash that the fuzzer records, with the rule named on
// stderr.
void Require(bool holds, const char* rule)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz: broken: %s\n", rule);
    std::abort();
}

struct World {
    World()
    {
        setenv("QUINTARELM_DEVICE_DIR", folder.Path().c_str(), 1);
        SetMessageSink([this](const TShownMessage& m) { shown.push_back(m.Text); });
        SetFileChooser([this](const TOpenDialog&) -> std::optional<String> { return nextPath; });
        // Built after the sink and the chooser are set, so a message raised while the form is
        // being built is already recorded.
        form = std::make_unique<TForm1>(nullptr);
    }
    // The form goes first, then the chooser and the sink, whose lambdas capture this and must not
    // outlive the World.
    ~World()
    {
        form.reset();
        SetFileChooser({});
        SetMessageSink({});
    }
    // The files written from inputs; also the (empty) device folder.
    testsupport::TTempFolder folder{"quintarelm-fuzz"};
    std::unique_ptr<TForm1> form;
    std::vector<String> shown;
    // The path the next file dialog answers with; callers set it before each Click.
    String nextPath;
};

// One World per process, reused for every input.
std::unique_ptr<World> world;

// The toolkit has to exist before the form, so StartToolkit runs on every call. atexit is
// registered once, when the World is first built.
World& TheWorld()
{
    StartToolkit();
    if (!world) {
        world = std::make_unique<World>();
        // Before the toolkit's and the layer's own globals go at exit.
        std::atexit(Release);
    }
    return *world;
}

// Every job timer off, the shared state at its start values, the port closed.
void ResetJob(World& w)
{
    // All six timers are turned off, so none fires with state left over from the previous input.
    for (TTimer* t : {w.form->CheckTimer, w.form->DownLoadTimer, w.form->CheckTimer2,
                      w.form->FlashTimer, w.form->Timer1, w.form->CheckTimer3})
        t->SetEnabled(false);
    SerialPort.Close();
    JobState = JobBusy = RetryCount = 0;
    WaitTicks = PacketIndex = PacketCount = RxCount = 0;
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    // 38400 is also the rate the baud list starts with, at item 1.
    SelectedBaud = 38400;
    EnglishUi = 1;
    w.shown.clear();
}

// Big-endian: the bytes 0x12, 0x34 give 0x1234.
uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

bool WasShown(const World& w, MessageId id)
{
    // Compares the shown texts with the text of the given message.
    const String text = MessageOf(id).text;
    return std::find(w.shown.begin(), w.shown.end(), text) != w.shown.end();
}

// The file an input stands for: its bytes, or with 'R' and a 24-bit length
// the rest repeated to that length (so that every size limit can be met).
Bytes FileOf(const uint8_t* data, size_t size)
{
    // Inputs shorter than 4 bytes, or not starting with 'R', are used as they stand. With 'R',
    // 0x00, 0x01, 0x00, 'a', 'b', the file is "abab..." of 256 bytes. An 'R' with nothing after
    // the length gives all zero bytes.
    if (size < 4 || data[0] != 'R')
        return Bytes(data, data + size);
    // The length is capped at 16 bytes past the font image, which is enough to reach the over-long
    // case without a huge file.
    const size_t length = std::min<size_t>(size_t{data[1]} << 16 | size_t{data[2]} << 8 | data[3],
                                           FontImageSize + 16);
    Bytes file(length);
    const size_t pattern = size - 4;
    for (size_t i = 0; i < length; ++i)
        file[i] = pattern ? data[4 + i % pattern] : 0;
    return file;
}

std::string WriteFile(const World& w, const Bytes& content)
{
    // Every input is written under the same name "input", and callers remove the file afterwards.
    return w.folder.Write("input", content);
}

bool AllAre(const uint8_t* from, const uint8_t* to, uint8_t value)
{
    return std::all_of(from, to, [value](uint8_t b) { return b == value; });
}

// Fill bytes written over the images before a load, so bytes that the chooser left alone can be
// told apart from bytes it wrote.
constexpr uint8_t FontFill = 0x5A;
constexpr uint8_t McuFill = 0xA5;

void ChooseFot(World& w, const std::string& path)
{
    // McuImage, McuHeader, McuDataLength and the caption are all preset, so CheckFot can see which
    // of them the chooser changed.
    std::memset(McuImage, McuFill, McuImageSize);
    std::memset(McuHeader, 0, McuHeaderSize);
    McuDataLength = 0xDEAD;
    w.form->Panel1->SetCaption("before");
    w.shown.clear();
    w.nextPath = path;
    Require(w.form->Button5->Click(), "the *.fot chooser runs");
}

void CheckFot(const World& w, const Bytes& file, const std::string& path)
{
    const size_t n = file.size();
    const uint8_t* image = McuImage;
    // Checked in every outcome, the refused and over-long ones included, so the header must always
    // equal the first bytes of the image.
    Require(std::memcmp(McuHeader, McuImage, McuHeaderSize) == 0, "McuHeader is McuImage's head");
    // A *.fot is accepted only if its length n lies between McuSmallestFile and McuImageSize,
    // inclusive.
    const bool accepted = n >= McuSmallestFile && n <= McuImageSize;
    Require(w.form->Panel1->Caption() == (accepted ? path : "before"),
            "Panel1 shows accepted only");
    Require(WasShown(w, MessageId::LoadFailed) == !accepted, "a refused *.fot is told");
    Require(w.shown.size() == (accepted ? 0u : 1u), "one message at most");
    if (n > McuImageSize) {
        Require(McuDataLength == 1, "an over-long *.fot leaves 1");
        Require(AllAre(image, image + McuImageSize, McuFill), "an over-long *.fot is not copied");
        return;
    }
    // An accepted file of McuHeaderSize + 10 bytes gives 10. A refused file of 1 byte gives 1, and
    // any other refused length that fits gives 0.
    const uint32_t expected = accepted ? uint32_t(n - McuHeaderSize) : n == 1 ? 1 : 0;
    Require(McuDataLength == expected, "McuDataLength by the outcome table");
    // Even a refused file that fits is copied into the image, byte for byte.
    Require(std::equal(file.begin(), file.end(), image), "the *.fot is copied as stored");
    Require(AllAre(image + n, image + McuImageSize, McuFill), "bytes after the *.fot are kept");
}

void CheckPack(const World& w, const Bytes& file, const std::string& path)
{
    const size_t n = file.size();
    const uint8_t* image = FontImage;
    // A *.pack is accepted from 2 bytes up to FontImageSize.
    const bool accepted = n >= 2 && n <= FontImageSize;
    Require(w.form->Panel2->Caption() == (accepted ? path : "before"),
            "Panel2 shows accepted only");
    Require(WasShown(w, MessageId::LoadFailed) == !accepted, "a refused *.pack is told");
    Require(w.shown.size() == (accepted ? 0u : 1u), "one message at most");
    if (n > FontImageSize) {
        Require(FontFileLength == 1, "an over-long *.pack leaves 1");
        Require(AllAre(image, image + FontImageSize, FontFill),
                "an over-long *.pack is not copied");
        return;
    }
    Require(FontFileLength == n, "FontFileLength is the file's length");
    for (size_t i = 0; i < n; ++i) {
        // Each accepted byte is XORed with table entry i mod 256; byte 300, for example, uses
        // entry 44. A refused file is copied unchanged.
        const uint8_t want =
            accepted ? uint8_t(file[i] ^ testsupport::TestScrambleTable()[i % 256]) : file[i];
        Require(image[i] == want, "the *.pack is copied, scrambled once when accepted");
    }
    Require(AllAre(image + n, image + FontImageSize, FontFill), "bytes after the *.pack are kept");
}

// The page packet of record `index`, read from the file by the packet layout.
void CheckPage(const Packet& page, const Bytes& file, uint16_t index)
{
    // Record index starts McuRecordSize × index bytes after the header.
    const size_t record = McuHeaderSize + size_t{McuRecordSize} * index;
    Require(record + 260 <= file.size(), "a counted page lies within the file");
    Require(page.size() == McuPageSize, "a page is 261 bytes");
    const uint8_t* r = file.data() + record;
    // The record's first four bytes form a little-endian address. For bytes 45 23 01 00 the
    // address is 0x12345, which is above 0xFFFF, so the head takes 0x01 then 0x23. Exactly 0xFFFF
    // gives 0, 0.
    const uint32_t address = r[0] | r[1] << 8 | r[2] << 16 | uint32_t{r[3]} << 24;
    const uint8_t first = address < 0xFFFF ? r[0] : address > 0xFFFF ? r[2] : 0;
    const uint8_t second = address == 0xFFFF ? 0 : r[1];
    Require(page[0] == 'P' && page[1] == first && page[2] == second && page[3] == 0xFF,
            "page head: P, address bytes, FF");
    Require(std::equal(r + 4, r + 260, page.begin() + 4), "page data: record bytes 4 to 259");
    // The last byte is the sum of bytes 0 to 259, modulo 256.
    uint8_t sum = 0;
    for (size_t i = 0; i < 260; ++i)
        sum = static_cast<uint8_t>(sum + page[i]);
    Require(page[260] == sum, "page sum");
}

}  // namespace

void StartToolkit()
{
    // Static so that argc and argv live as long as the static application they are given to.
    static int argc = 1;
    static char name[] = "quintarelm-fuzz";
    static char* argv[] = {name, nullptr};
    if (Application)
        return;
    // An overwrite flag of 0 keeps any platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static TApplication application(argc, argv);
}

void Release()
{
    world.reset();
}

void ReplyCheck(const uint8_t* data, size_t size)
{
    constexpr size_t Head = 10;
    // Input layout: byte 0 is the state; byte 1 has bit 0 for the MCU job and bit 1 for
    // send-after; byte 2 is the wait ticks; byte 3 is the retries; bytes 4–5 the length; 6–7 the
    // index; 8–9 a free count; the rest is the port stream.
    if (size < Head)
        return;
    World& w = TheWorld();
    ResetJob(w);
    const bool mcu = data[1] & 1;
    const bool thenSend = data[1] & 2;
    WaitTicks = data[2];
    RetryCount = data[3] % 3;
    // The lengths and indices a job can have: the counts follow from a
    // loaded file's length, and a sent block or page precedes its check.
    if (mcu) {
        // The modulo keeps the data length between 0 and McuImageSize − McuHeaderSize.
        McuDataLength = Word(data + 4) * 2u % (McuImageSize - McuHeaderSize + 1);
        PacketCount = McuPageCount(McuDataLength);
    } else {
        FontFileLength = Word(data + 4) * 16u % (FontImageSize + 1);
        // Blocks of 1024, rounded up: 1040 bytes give 2 blocks.
        PacketCount = static_cast<uint16_t>((FontFileLength + 1023) / 1024);
    }
    // The MCU job gets states 0 to 11, the font job 0 to 4. The top ones are states the job
    // doesn't know, exercised on purpose.
    const uint8_t state = data[0] % (mcu ? 12 : 5);
    const bool sending = mcu ? state == 8 : state == 2;
    PacketIndex = static_cast<uint16_t>(Word(data + 6) % (PacketCount + 1u));
    // A sending state needs a block already sent, so index 0 is raised to 1. With no blocks at
    // all, the input is skipped.
    if (sending && PacketIndex == 0) {
        if (PacketCount == 0)
            return;
        PacketIndex = 1;
    }
    JobState = state;
    JobBusy = 1;

    const uint8_t* stream = data + Head;
    const size_t streamLength = size - Head;
    for (size_t i = 0; i < streamLength; ++i) {
        // Each byte is its own WM_PORT_BYTE through Dispatch, as the reader thread hands them
        // over.
        TMessage message{WM_PORT_BYTE, stream[i], 3, 0};
        w.form->Dispatch(message);
    }
    // Bytes past RxBufferSize are dropped, and RxCount counts only the kept ones.
    const size_t kept = std::min<size_t>(streamLength, RxBufferSize);
    Require(RxCount == kept, "RxCount counts the bytes kept, at most 2048");
    Require(std::equal(stream, stream + kept, RxBuffer), "RxBuffer holds the bytes in order");

    // Crashes and bounds only: the byte tables of the frame tests judge which
    // replies are accepted. The check reads no byte at or past count (give it
    // exactly that many) and none past the 2048 of the buffer, whatever count.
    const auto exact = std::make_unique<uint8_t[]>(std::max<size_t>(RxCount, 1));
    std::copy(RxBuffer, RxBuffer + RxCount, exact.get());
    const uint16_t anyCount = Word(data + 8);
    std::vector<uint16_t> commands;
    // Every command from CmdStart to CmdBtSecond, with ReplyBit set, plus the one named by
    // received bytes 1–2 once there are at least 3.
    for (uint16_t c = CmdStart; c <= CmdBtSecond; ++c)
        commands.push_back(c | ReplyBit);
    if (RxCount >= 3)
        commands.push_back(Word(RxBuffer + 1));
    for (const uint16_t command : commands) {
        (void)CheckReplyFrame(exact.get(), command, RxCount);
        (void)CheckReplyFrame(RxBuffer, command, anyCount);
    }

    // True when this tick brings the wait to its limit: for the font job, WaitTicks 119 reaches
    // 120.
    const bool timeOutTick = WaitTicks + 1 >= (mcu ? 100 : 120);
    TTimer* checker = mcu ? w.form->CheckTimer2 : w.form->CheckTimer;
    TTimer* sender = mcu ? w.form->FlashTimer : w.form->DownLoadTimer;
    checker->SetEnabled(true);
    checker->Fire();
    Require(RxCount <= RxBufferSize, "RxCount stays within the buffer");
    // A reply counts as taken when the sender is on after the check, unless this tick was the
    // time-out.
    const bool accepted = !timeOutTick && sender->Enabled();
    // MCU states 10 and 11 must leave the state unchanged and the sender off.
    if (mcu && state > 9) {
        Require(JobState == state && !sender->Enabled(), "an unknown MCU state does nothing");
        return;
    }
    if (!mcu && state > 2) {
        Require(!accepted, "an unknown font state accepts nothing");
        return;
    }
    // The A1 states — MCU 0 and 1, and every font state — take nothing from fewer than 8 kept
    // bytes.
    if (state <= 1 || !mcu)
        Require(!accepted || kept >= 8, "no A1 reply is taken from fewer than 8 bytes");
    Require(JobState <= (mcu ? 9 : 2), "the job stays in its states");
    // With bit 1 set, one send follows the accepted reply, and it must keep the state and the
    // index in range.
    if (accepted && thenSend) {
        sender->Fire();
        Require(JobState <= (mcu ? 9 : 2), "the sender stays in the job's states");
        Require(PacketIndex <= PacketCount, "no block or page past the count");
    }
}

void FileChoosers(const uint8_t* data, size_t size)
{
    World& w = TheWorld();
    ResetJob(w);
    const Bytes file = FileOf(data, size);
    const std::string path = WriteFile(w, file);

    ChooseFot(w, path);
    CheckFot(w, file, path);

    // The same set-up as ChooseFot, for the font image, its length, Panel2 and the *.pack chooser.
    std::memset(FontImage, FontFill, FontImageSize);
    FontFileLength = 0xDEAD;
    w.form->Panel2->SetCaption("before");
    w.shown.clear();
    w.nextPath = path;
    Require(w.form->Button6->Click(), "the *.pack chooser runs");
    CheckPack(w, file, path);
    fs::remove(path);
}

void PageBuilder(const uint8_t* data, size_t size)
{
    World& w = TheWorld();
    ResetJob(w);
    const Bytes file = FileOf(data, size);
    const std::string path = WriteFile(w, file);
    ChooseFot(w, path);
    fs::remove(path);
    // A length of 1 or less means the file was refused or too long.
    if (McuDataLength <= 1)
        return;  // no file, as the MCU job sees it

    const uint16_t count = McuPageCount(McuDataLength);
    for (uint16_t i = 0; i < count; ++i)
        CheckPage(McuPagePacket(i, McuImage), file, i);
    const uint16_t anyIndex = size >= 2 ? Word(data + size - 2) : 0;
    // Indices at and past the count, one taken from the input's last two bytes, and 0xFFFF. A page
    // is built only if its whole record lies within the image.
    for (const uint16_t i : {count, uint16_t(count + 1), anyIndex, uint16_t(0xFFFF)}) {
        const Packet page = McuPagePacket(i, McuImage);
        const bool inImage = McuHeaderSize + size_t{McuRecordSize} * i + 260 <= McuImageSize;
        Require(page.size() == (inImage ? McuPageSize : 0), "pages beyond the image are not built");
    }

    // The job's sender over every page, then the end mark.
    JobState = 8;
    JobBusy = 1;
    PacketCount = count;
    // At most count + 1 ticks: one per page, then the end mark. The timer is enabled again before
    // each fire.
    for (uint32_t tick = 0; tick <= count && JobState == 8; ++tick) {
        w.form->FlashTimer->SetEnabled(true);
        w.form->FlashTimer->Fire();
    }
    // After the run the job is in state 9 with PacketIndex at count.
    Require(JobState == 9 && PacketIndex == count, "the sender sends each page once, then E");
}

}  // namespace fuzz
