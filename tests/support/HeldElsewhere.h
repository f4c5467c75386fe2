// Another program holding a device open, as a terminal program or `cat`
// does: a child process that opens it read/write with no lock (and, unless
// asked, no exclusive mode), and keeps it open until Release.
#pragma once
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace testsupport {

// How the other program holds the device.
enum class THold {
    Open,       // only open
    Exclusive,  // open, then in exclusive mode (TIOCEXCL), as a careful program does
    // open as the last of many descriptors (`many`, or as many as the hard
    // limit allows), as a busy program such as a browser holds them
    AmongMany,
    // open from inside a chroot, as a program in a chroot or schroot does:
    // in a mount namespace of its own, so the machine never sees the mount,
    // it binds /dev/pts into a folder's dev/pts, chroots into that folder and
    // opens the device (a /dev/pts/N path) there. Seen from outside, its
    // descriptor leads to <folder>/dev/pts/N.
    InChroot,
};

constexpr int ManyDescriptors = 12000;

class THeldElsewhere {
public:
    // Returns once the child has the device open (fails the test if it
    // cannot open it, but where the machine refuses an InChroot holder its
    // namespace or its mount: then Refused() tells why).
    explicit THeldElsewhere(const std::string& path, THold how = THold::Open,
                            int many = ManyDescriptors);
    ~THeldElsewhere();  // releases it
    THeldElsewhere(const THeldElsewhere&) = delete;
    THeldElsewhere& operator=(const THeldElsewhere&) = delete;

    pid_t Pid() const { return pid; }
    // Why the machine refused the holder; "" when it holds the device.
    const std::string& Refused() const { return refused; }

    // Lets the child close the device and end; returns once it has ended.
    void Release();

private:
    pid_t pid = -1;
    int toChild = -1;  // closing it ends the child
    std::string refused;
    std::unique_ptr<TTempFolder> chrootFolder;  // an InChroot holder's root
};

}  // namespace testsupport
