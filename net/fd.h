// SPDX-License-Identifier: GPL-3.0-or-later
// An owned file descriptor, closed when the object ends: the one resource class for every
// descriptor of the host, the DOS layer's folders and files and the network ports' sockets alike.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "net/sys_error.h"

namespace torbel::net {

// What a write until done achieved: `written` bytes, then `error` (the write that failed) when
// it stopped early. Stopped early with no error: a write took nothing.
struct [[nodiscard]] WriteResult {
  size_t written = 0;
  SysError error;
};

// Writes all `n` bytes, again after a signal (EINTR) and after each short write, until they are
// all written, a write fails (EAGAIN included, for the caller to wait) or a write takes nothing.
WriteResult WriteUntilDone(int fd, const void* bytes, size_t n);
// The same with pwrite(2) from file offset `at` on.
WriteResult WriteUntilDoneAt(int fd, const void* bytes, size_t n, uint64_t at);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  // Closes, where what close(2) says does not matter (a descriptor only read, or let go after
  // a failure).
  void Reset() { (void)Close(); }
  // Closes; the failure close(2) reports (a write the file system could not complete).
  SysError Close() {
    if (fd_ < 0) return {};
    return close(std::exchange(fd_, -1)) == 0 ? SysError{} : SysError::Last("close");
  }

 private:
  int fd_ = -1;
};

}  // namespace torbel::net
