// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/port_setting.h"

#include <gtest/gtest.h>

namespace torbel::host {
namespace {

// Each row goes through ReadPortSetting, and both kind and path must match. A null or empty value
// falls back to the serial device numbered by the index, so index 3 with "" gives /dev/ttyS3.
// Prefixes match by exact case and need their colon: "PTY", "ptyx" and "tcpx" are plain device
// paths.
TEST(PortSetting, ValuesNameADeviceOrAVirtualPort) {
  struct Case {
    uint8_t index;
    const char* value;
    PortKind kind;
    // For a virtual port, what follows "pty:", or empty for a bare "pty"; network and invalid
    // settings keep the whole value, prefix included.
    const char* path;
  };
  const Case cases[] = {
      {0, nullptr, PortKind::kDevice, "/dev/ttyS0"},
      {3, "", PortKind::kDevice, "/dev/ttyS3"},
      {1, "/dev/ttyUSB0", PortKind::kDevice, "/dev/ttyUSB0"},
      {0, "pty", PortKind::kVirtual, ""},
      {0, "pty:/run/user/1000/torbel-COM1", PortKind::kVirtual, "/run/user/1000/torbel-COM1"},
      {0, "pty:COM1", PortKind::kVirtual, "COM1"},
      {0, "pty:", PortKind::kInvalid, "pty:"},
      {0, "ptyx", PortKind::kDevice, "ptyx"},  // a relative device path, as given
      {2, "PTY", PortKind::kDevice, "PTY"},
      {0, "tcp:localhost:4000", PortKind::kNetwork, "tcp:localhost:4000"},
      {1, "tcp-listen:5000", PortKind::kNetwork, "tcp-listen:5000"},
      {0, "rfc2217:10.0.0.5:2217", PortKind::kNetwork, "rfc2217:10.0.0.5:2217"},
      {0, "tcp:nonsense", PortKind::kNetwork, "tcp:nonsense"},  // refused with its reason at open
      {0, "tcp:", PortKind::kInvalid, "tcp:"},
      {0, "tcpx", PortKind::kDevice, "tcpx"},
  };
  for (const Case& c : cases) {
    const PortSetting setting = ReadPortSetting(c.index, c.value);
    const char* shown = c.value != nullptr ? c.value : "(unset)";
    EXPECT_EQ(setting.kind, c.kind) << shown;
    EXPECT_EQ(setting.path, c.path) << shown;
  }
}

}  // namespace
}  // namespace torbel::host
