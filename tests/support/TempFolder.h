// A temporary folder of a test's own, removed with everything in it when the
// object goes, and a writer for the files the test puts there.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// Writes the bytes to the path, replacing any file there; throws when it can't.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

class TTempFolder {
public:
    // The folder is made under the system's temporary folder, its name
    // starting with the prefix.
    explicit TTempFolder(const std::string& prefix = "quintarelm-test");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }
    // Writes a file of the folder and returns its full path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
