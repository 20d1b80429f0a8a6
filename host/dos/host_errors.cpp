// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/host_errors.h"

#include <cerrno>

namespace torbel::host::dos {

namespace {

// Turns the errno of a failed host call into the number a DOS program gets. One constant table
// gives each listed errno a DOS error and, for some, a critical-error code. CriticalReporter::Fail
// looks for the critical code first and, if there is one, lets the handler's answer pick the
// result through Raise. Other failures go to DosErrorOf.
struct ErrnoRow {
  int host_errno;
  int critical;  // -1: none
  int dos_error;
};

// A marker in the dos_error column only; DosErrorOf replaces it, so it is not returned from the
// table.
constexpr int kNotFound = -2;  // the caller's not-found number

constexpr ErrnoRow kErrnoTable[] = {
    {EROFS, platform::kCriticalWriteProtected, platform::kDosAccessDenied},
    {ENOMEDIUM, platform::kCriticalNotReady, platform::kDosAccessDenied},
    {ENXIO, platform::kCriticalNotReady, platform::kDosAccessDenied},
    {ENODEV, platform::kCriticalNotReady, platform::kDosAccessDenied},
    {EIO, platform::kCriticalGeneralFailure, platform::kDosAccessDenied},
    {ENOENT, -1, kNotFound},
    {ENOTDIR, -1, platform::kDosPathNotFound},
    {ENAMETOOLONG, -1, platform::kDosPathNotFound},
    {ELOOP, -1, platform::kDosPathNotFound},
    {EXDEV, -1, platform::kDosPathNotFound},
    {EEXIST, -1, platform::kDosFileExists},
    {EMFILE, -1, platform::kDosTooManyOpenFiles},
    {ENFILE, -1, platform::kDosTooManyOpenFiles},
    {EACCES, -1, platform::kDosAccessDenied},
    {EPERM, -1, platform::kDosAccessDenied},
    {ENOSPC, -1, platform::kDosAccessDenied},
    {EDQUOT, -1, platform::kDosAccessDenied},
    {ENOTEMPTY, -1, platform::kDosAccessDenied},
    {EISDIR, -1, platform::kDosAccessDenied},
    {EBUSY, -1, platform::kDosAccessDenied},
};

}  // namespace

namespace {

const ErrnoRow* RowOf(int host_errno) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.host_errno == host_errno) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<uint8_t> CriticalCodeOf(const SysError& failure) {
  // An errno missing from the table counts as not critical, the same as a row with -1.
  const ErrnoRow* row = RowOf(failure.error);
  if (row == nullptr || row->critical < 0) return std::nullopt;
  return static_cast<uint8_t>(row->critical);
}

int DosErrorOf(const SysError& failure, int not_found) {
  const ErrnoRow* row = RowOf(failure.error);
  if (row == nullptr) return platform::kDosAccessDenied;
  // ENOENT gives whatever the caller passed as not_found, while ENOTDIR gives path not found for
  // every caller.
  return row->dos_error == kNotFound ? not_found : row->dos_error;
}

int CriticalReporter::Raise(uint8_t code) {
  if (handler_ == nullptr) return platform::kDosFail;
  const platform::CriticalAnswer answer = handler_->OnCriticalError(0, code);
  return answer == platform::CriticalAnswer::kAccessDenied ? platform::kDosAccessDenied
                                                           : platform::kDosFail;
}

int CriticalReporter::Fail(const SysError& failure, int not_found) {
  // The critical code wins over the row's DOS error: EROFS with no handler gives kDosFail, not
  // kDosAccessDenied.
  if (const std::optional<uint8_t> code = CriticalCodeOf(failure)) return Raise(*code);
  return DosErrorOf(failure, not_found);
}

}  // namespace torbel::host::dos
