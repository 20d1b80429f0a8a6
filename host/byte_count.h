// SPDX-License-Identifier: GPL-3.0-or-later
// A count of bytes in the host's own reports: "1 byte", "2 bytes".
#pragma once

#include <cstdint>
#include <string>

namespace torbel::host {

inline std::string ByteCount(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace torbel::host
