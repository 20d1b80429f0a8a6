// SPDX-License-Identifier: GPL-3.0-or-later
// What a COM port is on Linux, from the value of TORBEL_COMn: a serial device by path (the
// default /dev/ttyS0 to /dev/ttyS3 when unset), "pty" for a virtual port on a new
// pseudo-terminal, or "pty:PATH" for one whose slave PATH names as a symbolic link while it is
// open, or a port over the network: "tcp:HOST:PORT", "tcp-listen:[ADDR:]PORT" or
// "rfc2217:HOST:PORT" (net/net_address.h). The forms are those of the table in
// net/port_forms.h, which --help reads too.
#pragma once

#include <cstdint>
#include <string>

namespace torbel::host {

enum class PortKind {
  kDevice,   // `path` is the tty to open
  kVirtual,  // a new pseudo-terminal; `path` is the link to make, or empty
  kNetwork,  // `path` is the whole value, checked when the port is opened
  kInvalid,  // `path` is the value that names no port
};

struct PortSetting {
  PortKind kind = PortKind::kDevice;
  std::string path;
};

// The port of COM port `index` (0 to 3) for `value`, the environment's TORBEL_COMn or null.
PortSetting ReadPortSetting(uint8_t index, const char* value);

}  // namespace torbel::host
