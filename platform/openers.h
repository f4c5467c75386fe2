// Which devices other processes have open, found as fuser finds them: from
// the entries of /proc/<pid>/fd, matched by device number (never by path),
// this process left out. The processes of other users are seen only when
// this one runs as root; theirs are passed over in silence.
#pragma once
#include <sys/types.h>

#include <set>

namespace plat {

// The character devices of `wanted` (by st_rdev) that another process has
// open. One look at every process, however many devices are asked for;
// none when nothing is asked.
std::set<dev_t> DevicesOpenElsewhere(const std::set<dev_t>& wanted);

}  // namespace plat
