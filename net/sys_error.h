// SPDX-License-Identifier: GPL-3.0-or-later
// The one form of a failure on the host side: the errno of the system call that failed and that
// call's name. A host operation that can fail returns a SysError (nothing else to give back) or a
// SysResult (the value, or why there is none); a result with more to say than that (the process
// that holds a lock, what stands where a link should go) has those fields beside its SysError.
// The console shows the errno's words (ErrorText); the call's name tells failures with the same
// errno apart (EBUSY from open(2) is a device in use) and names the step in tests and traces.
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace torbel::net {

struct [[nodiscard]] SysError {
  int error = 0;               // errno; 0 when nothing failed
  const char* call = nullptr;  // the call that failed as its manual page names it: "open"

  // The failure `call` has just left in errno.
  static SysError Last(const char* call) { return SysError{errno, call}; }

  explicit operator bool() const { return error != 0; }
  // Whether it was `call` that failed, with `code`.
  bool Is(const char* failed_call, int code) const;
};

// The errno's words as the console writes them: strerror's text, and the resolver's
// (gai_strerror) for a failed getaddrinfo, whose number is an EAI_ code.
std::string ErrorText(const SysError& failure);

// The value of a call that can fail, or the failure (and a value-initialised `value`).
template <typename T>
struct [[nodiscard]] SysResult {
  T value{};
  SysError error;

  explicit operator bool() const { return !error; }
};

// What a read(2) or write(2) that returned `done` moved: the count, or `call`'s errno, taken at
// once (and a count of 0).
inline SysResult<size_t> Moved(ssize_t done, const char* call) {
  if (done < 0) return {0, SysError::Last(call)};
  return {static_cast<size_t>(done), SysError{}};
}

}  // namespace torbel::net
