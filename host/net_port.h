// SPDX-License-Identifier: GPL-3.0-or-later
// The network kinds of COM port (tcp:, tcp-listen:, rfc2217:) for the serial port's open path.
#pragma once

#include <memory>
#include <string>

#include "host/net_line.h"

namespace torbel::host::net {

// The line for network port `value` at `speed`; null with the reason in `reason` when the
// value is malformed or the address cannot be used.
std::unique_ptr<SerialLine> OpenNetworkLine(const std::string& value, const LineSpeed& speed,
                                            NetLine::Reporter report, std::string& reason);

}  // namespace torbel::host::net
