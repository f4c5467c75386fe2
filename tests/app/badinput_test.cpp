// Bad input to the *.fot and *.pack choosers: each gives a clear message or
// the normal behaviour, and what was loaded before stays loaded.
#include "app/Globals.h"
#include "app/McuPackets.h"
#include "app/Messages.h"
#include "tests/app/AppFixture.h"
#include "tests/support/Pattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using testsupport::Pattern;

class BadInput : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "bad-input-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        // A good file in each group, loaded first.
        fot = Write("good.fot", Pattern(36 + 261 * 3, 1));
        pack = Write("good.pack", Pattern(3000, 2));
        Choose(&TForm1::Button5Click, fot);
        Choose(&TForm1::Button6Click, pack);
        ASSERT_TRUE(shown.empty());
        loaded = Snapshot();
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        AppFixture::TearDown();
    }

    std::string Write(const std::string& name, const Bytes& content) const
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return path;
    }

    // Answers the chooser's dialog with path and clicks it, as a person would
    // (an exception goes to the handler guard's box).
    void Choose(void (TForm1::*chooser)(TObject*), const std::string& path)
    {
        answers.push_back(path);
        CallHandler([&] { (form.get()->*chooser)(nullptr); });
    }

    // What the jobs would send.
    struct Loaded {
        uint32_t fotLength, packLength;
        Bytes mcu, header, font;
        String panel1, panel2;
        bool operator==(const Loaded&) const = default;
    };
    Loaded Snapshot() const
    {
        return {McuDataLength,
                FontFileLength,
                Bytes(McuImage, McuImage + McuHeaderSize + McuDataLength),
                Bytes(McuHeader, McuHeader + McuHeaderSize),
                Bytes(FontImage, FontImage + FontFileLength),
                form->Panel1->Caption(),
                form->Panel2->Caption()};
    }

    // Both choosers given path: one error box naming the path and reason
    // for each, and nothing loaded before lost.
    void ExpectErrorBoxes(const std::string& path, const std::string& reason)
    {
        for (auto chooser : {&TForm1::Button5Click, &TForm1::Button6Click}) {
            shown.clear();
            Choose(chooser, path);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].Form, "MessageBox");
            EXPECT_EQ(shown[0].Flags, unsigned(MB_OK | MB_ICONERROR));
            EXPECT_NE(shown[0].Text.find("\"" + path + "\""), std::string::npos) << shown[0].Text;
            EXPECT_NE(shown[0].Text.find(reason), std::string::npos) << shown[0].Text;
            EXPECT_TRUE(Snapshot() == loaded) << path;
        }
    }

    std::string folder, fot, pack;
    Loaded loaded{};
};

TEST_F(BadInput, FolderAndEmptyPathAreErrorsThatChangeNothing)
{
    fs::create_directory(folder + "/chosen.fot");
    ExpectErrorBoxes(folder + "/chosen.fot", "Is a directory");
    ExpectErrorBoxes("", "No such file or directory");
}

// The file's owner may not read it. Root reads any file, so as root the
// choosers run in a child process that has given up root.
TEST_F(BadInput, UnreadableFileIsAnErrorThatChangesNothing)
{
    const std::string locked = Write("locked.fot", Pattern(400, 3));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    if (geteuid() != 0) {
        ExpectErrorBoxes(locked, "Permission denied");
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        if (dropped)
            ExpectErrorBoxes(locked, "Permission denied");
        _exit(!dropped ? 2 : ::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a check failed in the child, 2: root not given up";
}

// The path is bytes: a name that is not UTF-8 loads like any other.
TEST_F(BadInput, NameThatIsNotUtf8LoadsAsAnyOther)
{
    const Bytes content = Pattern(36 + 261, 4);
    const std::string path = Write("\xff\xfe-\xc3(.fot", content);
    Choose(&TForm1::Button5Click, path);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(McuDataLength, 261u);
    EXPECT_EQ(Bytes(McuImage, McuImage + content.size()), content);
    EXPECT_EQ(form->Panel1->Caption(), path);
}

// Records of nothing but 0xFF (erased flash) are records like any other:
// the file is accepted and each record becomes a page of FF data.
TEST_F(BadInput, FotOfPaddingRecordsIsAcceptedAndPaged)
{
    Bytes content(36 + 261 * 4, 0xFF);
    for (size_t i = 0; i < 36; ++i)
        content[i] = static_cast<uint8_t>(i);
    Choose(&TForm1::Button5Click, Write("padding.fot", content));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(McuDataLength, 261u * 4);
    ASSERT_EQ(McuPageCount(McuDataLength), 4u);
    for (uint16_t i = 0; i < 4; ++i) {
        const Packet page = McuPagePacket(i, McuImage);
        ASSERT_EQ(page.size(), McuPageSize);
        // Address 0xFFFFFFFF lies above 0xFFFF: bits 16..23, then 8..15.
        EXPECT_EQ(Bytes(page.begin(), page.begin() + 4), (Bytes{'P', 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(Bytes(page.begin() + 4, page.begin() + 260), Bytes(256, 0xFF));
    }
}

}  // namespace
