// Replays the committed fuzz inputs through the fuzz targets' bodies: the
// seed corpus and every input that once found a fault (regressions/).
#include "tests/fuzz/FuzzTargets.h"
#include "tests/support/ThreadProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Body = void (*)(const uint8_t*, size_t);

// Runs every file of corpus/<target>/ and regressions/<target>/; returns how many.
size_t Replay(const std::string& target, Body body)
{
    size_t count = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path folder = fs::path(FUZZ_INPUTS) / kind / target;
        if (!fs::is_directory(folder))
            continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            SCOPED_TRACE(entry.path().string());
            body(bytes.data(), bytes.size());
            ++count;
        }
    }
    return count;
}

TEST(FuzzReplay, ReplyCheck)
{
    EXPECT_GT(Replay("reply", fuzz::ReplyCheck), 0u);
}
TEST(FuzzReplay, FileChoosers)
{
    EXPECT_GT(Replay("files", fuzz::FileChoosers), 0u);
}
TEST(FuzzReplay, PageBuilder)
{
    EXPECT_GT(Replay("pages", fuzz::PageBuilder), 0u);
}

}  // namespace

int main(int argc, char** argv)
{
    testsupport::DelayReaderStartsAsAsked();
    fuzz::StartToolkit();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fuzz::Release();
    return result;
}
