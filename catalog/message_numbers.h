// SPDX-License-Identifier: GPL-3.0-or-later
// The numbers of the console messages, one name for each text of the catalogue (7 has none).
#pragma once

#include <cstdint>

namespace torbel::catalog {

enum MessageNumber : uint16_t {
  kMsgBadComPort = 1,         // -c not followed by 1 to 4
  kMsgUsage = 2,              // the usage text
  kMsgCannotSelectDrive = 3,  // %c: the argument's first character, upper-cased
  kMsgNotAnOption = 4,        // an argument that is neither an option nor a drive or path
  kMsgRunningOn = 5,          // %d: the COM port number 1 to 4
  kMsgPressEsc = 6,
  kMsgNotSupported = 8,        // F and V
  kMsgUnrecognized = 9,        // an unknown command byte
  kMsgReceiving = 10,          // YR: the file's name
  kMsgDone = 11,               // the end of a YMODEM batch
  kMsgSending = 12,            // YS: the file's name
  kMsgDirectoryOf = 13,        // D
  kMsgExecuting = 14,          // D in loopback: the command line
  kMsgXoffReceived = 15,       // a raw stream paused
  kMsgChanging = 16,           // H
  kMsgCannotDelete = 17,       // K
  kMsgDeleting = 18,           // K; S and T: the old backup
  kMsgOpening = 19,            // L
  kMsgClosing = 20,            // L, S and T
  kMsgCreatingDirectory = 21,  // M
  kMsgRenaming = 22,           // S and T: the old file to its backup name
  kMsgCreating = 23,           // S and T
  kMsgRemovingDirectory = 24,  // X
};

}  // namespace torbel::catalog
