// Counts the opens of a file from a test (inotify), to show that the tool did
// or did not open it.
#pragma once
#include <string>

namespace testsupport {

class TOpenCounter {
public:
    // Counts the opens of `path` (through a link: of its target) from now on.
    explicit TOpenCounter(const std::string& path);
    ~TOpenCounter();
    TOpenCounter(const TOpenCounter&) = delete;
    TOpenCounter& operator=(const TOpenCounter&) = delete;

    bool Watching() const { return watching; }
    // The opens since the last call.
    int Opens();

private:
    int fd;
    bool watching = false;
};

}  // namespace testsupport
