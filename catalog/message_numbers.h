// SPDX-License-Identifier: GPL-3.0-or-later
// The numbers of the console messages that server control prints.
#pragma once

#include <cstdint>

namespace torbel::server {

enum MessageNumber : uint16_t {
  kMsgBadComPort = 1,         // -c not followed by 1 to 4
  kMsgUsage = 2,              // the usage text
  kMsgCannotSelectDrive = 3,  // %c: the argument's first character, upper-cased
  kMsgNotAnOption = 4,        // an argument that is neither an option nor a drive or path
  kMsgRunningOn = 5,          // %d: the COM port number 1 to 4
  kMsgPressEsc = 6,
  kMsgNotSupported = 8,  // F and V
  kMsgUnrecognized = 9,  // an unknown command byte
};

}  // namespace torbel::server
