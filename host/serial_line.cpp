// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/serial_line.h"

#include <unistd.h>

namespace torbel::host {

ssize_t SerialLine::Write(const uint8_t* bytes, size_t n) {
  return write(fd(), bytes, n);
}

ssize_t SerialLine::Read(uint8_t* out, size_t room) {
  return read(fd(), out, room);
}

}  // namespace torbel::host
