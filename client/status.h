// SPDX-License-Identifier: GPL-3.0-or-later
// The results of the device-side driver's operations.
#pragma once

namespace torbel::client {

enum class Status {
  kOk,
  kTimedOut,     // nothing came within the time allowed
  kNoAck,        // the server did not acknowledge ENQ
  kOpenFailed,   // the port could not be opened or set up
  kIoError,      // a read or write on the port failed
  kBadArgument,  // the request cannot be sent as asked (a Ctrl-Z inside a raw stream)
  kInterrupted,  // Ctrl-C or SIGTERM came while waiting
  kBusy,         // the line kept sending when it should have fallen quiet
  kInTransfer,   // ENQ was answered as a YMODEM peer answers: the PC is still in a transfer
};

// A short English description ("timed out", ...).
const char* StatusText(Status status);

}  // namespace torbel::client
