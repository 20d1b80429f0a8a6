// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/serial_line.h"

#include <unistd.h>

namespace torbel::host {

// One system call and no loop, so the caller must send the rest itself after a short count.
SysResult<size_t> SerialLine::Write(const uint8_t* bytes, size_t n) {
  return Moved(write(fd(), bytes, n), "write");
}

SysResult<size_t> SerialLine::Read(uint8_t* out, size_t room) {
  return Moved(read(fd(), out, room), "read");
}

}  // namespace torbel::host
