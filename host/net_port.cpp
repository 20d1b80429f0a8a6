// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/net_port.h"

namespace torbel::host::net {

std::unique_ptr<SerialLine> OpenNetworkLine(const std::string& value, const LineSpeed& speed,
                                            NetLine::Reporter report, OpenFailure& failure) {
  NetAddress address;
  if (ParseNetAddress(value, address, failure.reason) != NetParse::kValid) return nullptr;
  return NetLine::Open(address, value, speed, std::move(report), failure.reason);
}

}  // namespace torbel::host::net
