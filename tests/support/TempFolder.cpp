/*
 * Makes a uniquely named folder under the system temporary folder for a test, deletes it and its
 * contents on destruction, and writes byte files into it. Write joins the name onto the folder
 * path and passes it to WriteFile, which truncates any existing file.
 */
#include "tests/support/TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace testsupport {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

TTempFolder::TTempFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's inside the buffer, so pattern holds the real folder name
    // afterwards. On failure, errno gives the reason.
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

TTempFolder::~TTempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TTempFolder::Write(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    const std::string file = Path(name);
    WriteFile(file, bytes);
    return file;
}

}  // namespace testsupport
