// Which devices other processes have open, found as fuser finds them: from
// the entries of /proc/<pid>/fd, matched by device number (never by path),
// this process left out. The processes of other users are seen only when
// this one runs as root; theirs are passed over in silence.
//
// The look answers from the kernel's memory alone: it reads where each
// descriptor leads (a readlink, which asks no file system) and stats only
// those whose path runs through a folder named dev, where device nodes are
// kept (/dev, or a chroot's dev folder), and then only from what the file
// system holds in memory. So an open file on a network or FUSE mount that
// stopped answering never holds it up. Its cost
// grows with the descriptors of all processes, so it is spread over a few
// threads.
#pragma once
#include <sys/types.h>

#include <set>

namespace plat {

// The character devices of `wanted` (by st_rdev) that another process has
// open. One look at every process, however many devices are asked for;
// none when nothing is asked. Returns once every thread of the look has
// ended; it stops as soon as all of `wanted` are found.
std::set<dev_t> DevicesOpenElsewhere(const std::set<dev_t>& wanted);

}  // namespace plat
