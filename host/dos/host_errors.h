// SPDX-License-Identifier: GPL-3.0-or-later
// How host failures reach the DOS caller: EROFS, a missing medium and EIO go through the
// critical-error handler as DOS reports disk errors; the rest become ordinary DOS error numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "net/sys_error.h"
#include "platform/dos.h"

namespace torbel::host::dos {

using torbel::net::SysError;

// The critical-error code a host failure raises (a CriticalCode), or none for an ordinary one.
std::optional<uint8_t> CriticalCodeOf(const SysError& failure);
// The DOS error number of an ordinary host failure; `not_found` is the number for ENOENT (2 for
// a file, 3 for a directory).
int DosErrorOf(const SysError& failure, int not_found = platform::kDosFileNotFound);

// Holds the installed handler and turns critical errors into the failing call's result.
class CriticalReporter {
 public:
  void Install(platform::CriticalErrorHandler* handler) { handler_ = handler; }
  // Calls the handler for a disk error with the code; kDosFail, or kDosAccessDenied when the
  // handler answers so.
  int Raise(uint8_t code);
  // The DOS result of a call that failed on the host: the handler's for a critical failure,
  // otherwise its DOS error number.
  [[nodiscard]] int Fail(const SysError& failure, int not_found = platform::kDosFileNotFound);

 private:
  platform::CriticalErrorHandler* handler_ = nullptr;
};

}  // namespace torbel::host::dos
