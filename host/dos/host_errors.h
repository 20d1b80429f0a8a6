// SPDX-License-Identifier: GPL-3.0-or-later
// How host failures reach the DOS caller: EROFS, a missing medium and EIO go through the
// critical-error handler as DOS reports disk errors; the rest become ordinary DOS error numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/dos.h"

namespace torbel::host::dos {

struct HostFailure {
  std::optional<uint8_t> critical;  // a CriticalCode, or none for an ordinary failure
  int dos_error = platform::kDosAccessDenied;
};

// The DOS view of a host errno; `not_found` is the number for ENOENT (2 for a file, 3 for a
// directory).
HostFailure MapHostError(int host_errno, int not_found = platform::kDosFileNotFound);

// Holds the installed handler and turns critical errors into the failing call's result.
class CriticalReporter {
 public:
  void Install(platform::CriticalErrorHandler* handler) { handler_ = handler; }
  // Calls the handler for a disk error with the code; kDosFail, or kDosAccessDenied when the
  // handler answers so.
  int Raise(uint8_t code);
  // The result of a call that failed with the host errno.
  int Fail(int host_errno, int not_found = platform::kDosFileNotFound);

 private:
  platform::CriticalErrorHandler* handler_ = nullptr;
};

}  // namespace torbel::host::dos
