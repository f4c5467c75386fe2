// Bad input to the *.fot and *.pack choosers: each gives a clear message or
// the normal behaviour, and what was loaded before stays loaded.
#include "app/Globals.h"
#include "app/McuPackets.h"
#include "app/Messages.h"
#include "tests/app/AppFixture.h"
#include "tests/support/Pattern.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using testsupport::Pattern;

// Set for the child process of the unreadable-file case.
constexpr const char* AsAnotherUser = "QUINTARELM_TEST_AS_ANOTHER_USER";

// Runs one test of this program in a child process with AsAnotherUser set;
// returns its exit status and what it wrote.
std::pair<int, std::string> RunThisCaseAsAnotherUser(const ::testing::TestInfo* test)
{
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<std::string> variables{std::string(AsAnotherUser) + "=1"};
    for (char** v = environ; *v; ++v)
        variables.emplace_back(*v);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {-1, "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    close(out[0]);
    if (spawned != 0)
        return {-1, "cannot start " + program};
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class BadInput : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Open to every user: the unreadable-file case may run as another.
        fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
        // A good file in each group, loaded first.
        fot = folder.Write("good.fot", Pattern(McuHeaderSize + McuRecordSize * 3, 1));
        pack = folder.Write("good.pack", Pattern(3000, 2));
        Choose(&TForm1::Button5Click, fot);
        Choose(&TForm1::Button6Click, pack);
        ASSERT_TRUE(shown.empty());
        loaded = Snapshot();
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

    testsupport::TTempFolder folder{"bad-input"};
    std::string fot, pack;
    Loaded loaded{};
};

TEST_F(BadInput, FolderAndEmptyPathAreErrorsThatChangeNothing)
{
    fs::create_directory(folder.Path("chosen.fot"));
    ExpectErrorBoxes(folder.Path("chosen.fot"), "Is a directory");
    ExpectErrorBoxes("", "No such file or directory");
}

// The file's owner may not read it. Root reads any file, so as root the case
// runs again in a child process of this test program that takes another
// user's rights (for the checks only, so that it can clean up afterwards).
TEST_F(BadInput, UnreadableFileIsAnErrorThatChangesNothing)
{
    const std::string locked = folder.Write("locked.fot", Pattern(400, 3));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    if (std::getenv(AsAnotherUser)) {
        ASSERT_EQ(setegid(65534), 0);
        ASSERT_EQ(seteuid(65534), 0);
        ExpectErrorBoxes(locked, "Permission denied");
        ASSERT_EQ(seteuid(0), 0);
        ASSERT_EQ(setegid(0), 0);
        return;
    }
    if (geteuid() != 0) {
        ExpectErrorBoxes(locked, "Permission denied");
        return;
    }
    const auto [status, output] =
        RunThisCaseAsAnotherUser(::testing::UnitTest::GetInstance()->current_test_info());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// The path is bytes: a name that is not UTF-8 loads like any other.
TEST_F(BadInput, NameThatIsNotUtf8LoadsAsAnyOther)
{
    const Bytes content = Pattern(McuHeaderSize + McuRecordSize, 4);
    const std::string path = folder.Write("\xff\xfe-\xc3(.fot", content);
    Choose(&TForm1::Button5Click, path);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(McuDataLength, McuRecordSize);
    EXPECT_EQ(Bytes(McuImage, McuImage + content.size()), content);
    EXPECT_EQ(form->Panel1->Caption(), path);
}

// Records of nothing but 0xFF (erased flash) are records like any other:
// the file is accepted and each record becomes a page of FF data.
TEST_F(BadInput, FotOfPaddingRecordsIsAcceptedAndPaged)
{
    Bytes content(McuHeaderSize + McuRecordSize * 4, 0xFF);
    for (size_t i = 0; i < McuHeaderSize; ++i)
        content[i] = static_cast<uint8_t>(i);
    Choose(&TForm1::Button5Click, folder.Write("padding.fot", content));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(McuDataLength, McuRecordSize * 4);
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
