// SPDX-License-Identifier: GPL-3.0-or-later
// The network kinds of COM port (tcp:, tcp-listen:, rfc2217:) for the serial port's open path.
#pragma once

#include <memory>
#include <string>

#include "host/net_line.h"
#include "host/tty_line.h"

namespace torbel::host::net {

// The line for network port `value` at `speed`; null with the reason in `failure` when the
// value is malformed or the address cannot be used.
std::unique_ptr<SerialLine> OpenNetworkLine(const std::string& value, const LineSpeed& speed,
                                            NetLine::Reporter report, OpenFailure& failure);

}  // namespace torbel::host::net
