// A mount whose server stopped answering, as a network or FUSE mount does
// when its server hangs: another process holds a file of it open, and every
// stat of that file waits until the server ends.
//
// The server is a child process that speaks the kernel's FUSE protocol
// (linux/fuse.h) on /dev/fuse itself and is the only holder of that
// descriptor. It mounts in a mount namespace of its own, so the machine
// never sees the mount, on a folder named dev (as a chroot's dev folder
// is). The root holds one empty file, "held"; every answer is valid for no
// time, so the kernel asks the server at each stat. A second
// child, the holder, opens the file (through /proc/<server>/root) while the
// server still answers; then the server stops reading requests. Ending the
// server aborts the connection: every request waiting on it fails at once.
//
// The children keep no descriptor of the test's but their pipes (no
// pseudo-terminal, no device), and end with the pipes or with the thread
// that made them (PR_SET_PDEATHSIG), so a test that crashes leaves none.
#pragma once
#include "tests/support/TempFolder.h"

#include <string>
#include <sys/types.h>

namespace testsupport {

class TDeadMount {
public:
    // Returns with the file held and the server no longer answering, or
    // with Available() false (a failure of the test but where the machine
    // refuses the mount: no /dev/fuse, no right to mount).
    TDeadMount();
    ~TDeadMount();  // ends the server, then the holder
    TDeadMount(const TDeadMount&) = delete;
    TDeadMount& operator=(const TDeadMount&) = delete;

    bool Available() const { return available; }
    const std::string& WhyNot() const { return whyNot; }

    pid_t HolderPid() const { return holder.Pid; }
    // The held file by the holder's descriptor: /proc/<holder>/fd/<n>.
    std::string HeldPath() const;

    // Ends the server now: every request waiting on the mount fails, and so
    // does every later one. The holder keeps its descriptor.
    void End();

    // A child process and the pipes to it.
    struct TChild {
        pid_t Pid = -1;
        int Control = -1;  // what the test tells it; closing it ends it
        int Report = -1;   // what it tells the test
    };

private:
    bool SetUp();

    TTempFolder folder{"quintarelm-mount"};  // holds the mount point, dev
    TChild server, holder;
    int heldFd = -1;  // the holder's descriptor of the file
    bool available = false;
    std::string whyNot;
};

}  // namespace testsupport
