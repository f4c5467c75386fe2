// Upgrade files: the bounded loader, the scrambling, and the three choosers.
#include "app/Globals.h"
#include "app/UpgradeFiles.h"
#include "platform/vcl/Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "upgrade-files-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    std::string Write(const std::string& name, const Bytes& content) const
    {
        const std::string file = (path_ / name).string();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        return file;
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

Bytes Pattern(size_t size, uint8_t seed = 1)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// Bytes this process has read so far.
uint64_t BytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

TEST(Loader, LengthsAroundTheCapacity)
{
    constexpr uint32_t capacity = 64;
    TempFolder folder;
    const struct {
        size_t size;
        uint32_t result;
        bool copied;
    } cases[] = {{0, 0, false}, {1, 1, true}, {2, 2, true}, {63, 63, true},
                 {capacity, capacity, true}, {capacity + 1, 1, false}, {4096, 1, false}};
    for (const auto& c : cases) {
        const Bytes content = Pattern(c.size, 7);
        const std::string file = folder.Write("f" + std::to_string(c.size), content);
        Bytes dest(capacity + 8, 0xCC);
        EXPECT_EQ(LoadFileToBuffer(file, dest.data(), capacity), c.result) << c.size;
        Bytes expected(capacity + 8, 0xCC);
        if (c.copied)
            std::copy(content.begin(), content.end(), expected.begin());
        EXPECT_EQ(dest, expected) << c.size;
    }
}

TEST(Loader, OverlongFileIsNotReadWhole)
{
    TempFolder folder;
    const std::string file = folder.Path("huge.pack");
    {
        std::ofstream(file, std::ios::binary).put('x');
    }
    ASSERT_EQ(truncate(file.c_str(), off_t{1} << 30), 0);  // 1 GiB, sparse
    Bytes dest(FontImageSize);
    const uint64_t before = BytesReadByProcess();
    ASSERT_GT(before, 0u) << "/proc/self/io unreadable";
    EXPECT_EQ(LoadFileToBuffer(file, dest.data(), FontImageSize), 1u);
    EXPECT_LE(BytesReadByProcess() - before, uint64_t{FontImageSize} + 4096);
    EXPECT_EQ(dest[0], 0);
}

TEST(Loader, FifoAndFolderAreRefusedWithoutWaiting)
{
    TempFolder folder;
    const std::string fifo = folder.Path("pipe.fot");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang
    fs::create_directory(folder.Path("folder.fot"));
    for (const std::string& path : {fifo, folder.Path("folder.fot")}) {
        Bytes dest(16, 0xCC);
        EXPECT_EQ(LoadFileToBuffer(path, dest.data(), 16), 1u) << path;
        EXPECT_EQ(dest, Bytes(16, 0xCC)) << path;
    }
}

TEST(Loader, UnopenableFileRaisesWithPathAndReason)
{
    TempFolder folder;
    const std::string missing = folder.Path("missing.pack");
    Bytes dest(16, 0xCC);
    try {
        LoadFileToBuffer(missing, dest.data(), 16);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find(missing), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(dest, Bytes(16, 0xCC));
}

TEST(Loader, OpensExactlyThePathGiven)
{
    TempFolder folder;
    const Bytes content = Pattern(5);
    const std::string file = folder.Write("字库 ä.pack", content);
    folder.Write("__ _.pack", Pattern(9));  // where a lossy conversion would land
    Bytes dest(16);
    EXPECT_EQ(LoadFileToBuffer(file, dest.data(), 16), 5u);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 5), content);
}

struct TestTable {
    uint8_t values[256];
    TestTable()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = static_cast<uint8_t>(0x5B ^ (i * 31));
    }
};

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
