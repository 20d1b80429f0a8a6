// SPDX-License-Identifier: GPL-3.0-or-later
// The device's end of a network serial port (tcp:, tcp-listen:, rfc2217:), private to
// DevicePort.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/port.h"
#include "net/socket.h"
#include "net/telnet_client.h"

namespace torbel::client {

struct DevicePort::Network {
  std::optional<net::TelnetClient> telnet;  // rfc2217 only
  std::vector<uint8_t> encoded;
};

// True when `path` is one of the network forms, well-formed or not.
bool IsNetworkPath(const std::string& path);

}  // namespace torbel::client
