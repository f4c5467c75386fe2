// The device of this machine's serial ports over a descriptor of the test's
// own, such as one end of a socket pair: the socket holds the written bytes
// until its far end takes them, as a slow line does.
#pragma once
#include "platform/comport.h"

#include <memory>

namespace testsupport {

// A device of plat::MakeTtyComDevice() that works on `fd`, which it takes
// over (closes it when closed); null when it cannot be made.
std::unique_ptr<plat::TComDevice> TtyComDeviceOn(int fd);

}  // namespace testsupport
