// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/net_port.h"

namespace torbel::host::net {

// Parses the value, then opens the line; `reason` comes from the parser or from FailureText, and a
// failed open hands back the null line stored beside its error.
std::unique_ptr<SerialLine> OpenNetworkLine(const std::string& value, const LineSpeed& speed,
                                            NetLine::Reporter report, std::string& reason) {
  NetAddress address;
  if (ParseNetAddress(value, address, reason) != NetParse::kValid) return nullptr;
  NetLine::Opened opened = NetLine::Open(address, value, speed, std::move(report));
  if (!opened) reason = NetLine::FailureText(opened.error, address);
  return std::move(opened.value);
}

}  // namespace torbel::host::net
