// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/fd.h"

#include <sys/types.h>

namespace torbel::net {

namespace {

// `write_some(data, left, done)` is one write(2) or pwrite(2) call.
template <typename WriteSome>
WriteResult Loop(const void* bytes, size_t n, const char* call, WriteSome write_some) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  WriteResult result;
  while (result.written < n) {
    const ssize_t done = write_some(data + result.written, n - result.written, result.written);
    // A signal came before any byte moved: the same rest is tried again.
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) result.error = SysError::Last(call);
    // A return of 0 also ends the loop, but sets no error, so a caller must compare written with
    // n.
    if (done <= 0) break;
    result.written += static_cast<size_t>(done);
  }
  return result;
}

}  // namespace

WriteResult WriteUntilDone(int fd, const void* bytes, size_t n) {
  return Loop(bytes, n, "write", [fd](const unsigned char* data, size_t left, size_t) {
    return write(fd, data, left);
  });
}

// Each pass adds the bytes already done, since pwrite does not move the file offset: with at 100
// and 4 written, the next call starts at 104.
WriteResult WriteUntilDoneAt(int fd, const void* bytes, size_t n, uint64_t at) {
  return Loop(bytes, n, "pwrite", [fd, at](const unsigned char* data, size_t left, size_t done) {
    return pwrite(fd, data, left, static_cast<off_t>(at + done));
  });
}

}  // namespace torbel::net
