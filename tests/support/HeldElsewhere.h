// Another program holding a device open, as a terminal program or `cat`
// does: a child process that opens it read/write with no lock (and, unless
// asked, no exclusive mode), and keeps it open until Release.
#pragma once
#include <string>
#include <sys/types.h>

namespace testsupport {

// How the other program holds the device.
enum class THold {
    Open,       // only open
    Exclusive,  // open, then in exclusive mode (TIOCEXCL), as a careful program does
    // open as the last of many descriptors (ManyDescriptors, or as many as
    // the hard limit allows), as a busy program such as a browser holds them
    AmongMany,
};

constexpr int ManyDescriptors = 12000;

class THeldElsewhere {
public:
    // Returns once the child has the device open (fails the test if it
    // cannot open it).
    explicit THeldElsewhere(const std::string& path, THold how = THold::Open);
    ~THeldElsewhere();  // releases it
    THeldElsewhere(const THeldElsewhere&) = delete;
    THeldElsewhere& operator=(const THeldElsewhere&) = delete;

    // Lets the child close the device and end; returns once it has ended.
    void Release();

private:
    pid_t pid = -1;
    int toChild = -1;  // closing it ends the child
};

}  // namespace testsupport
