// SPDX-License-Identifier: GPL-3.0-or-later
// Text for the screen that never holds up the server: a console on a pipe or terminal that
// nobody reads (`torbel -v | less`, paused) must not stop the line or the keys. Writes are made
// without blocking; what the output cannot take now waits in a bounded backlog, which the clock's
// waits keep writing. When the backlog overflows, its oldest text is dropped up to the start of a
// line, and once the output takes text again one line says how much was dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/sys_error.h"

namespace torbel::host {

class ConsoleOutput {
 public:
  static constexpr size_t kBacklogLimit = 32768;

  // Writes to `fd` without blocking: through a descriptor of its own (non-blocking) where the
  // output is a pipe, a terminal or another device; a regular file is written directly.
  explicit ConsoleOutput(int fd);
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  void Write(std::string_view bytes);
  // Writes what the output takes now.
  void Pump();
  // Keeps writing while the output takes the text, until `give_up_ns` (monotonic) passes.
  void Drain(uint64_t give_up_ns);

  // The descriptor to watch for room while text waits, or -1.
  int PollFd() const { return Waiting() ? fd() : -1; }
  size_t backlog() const { return backlog_.size(); }

  // The line that reports dropped text.
  static std::string Notice(uint64_t dropped);

 private:
  enum class Mode { kDirect, kOwnDescription, kToggled };

  int fd() const { return own_fd_ >= 0 ? own_fd_ : fd_; }
  // While the rest of a cut line is awaited there is nothing to write: the notice waits for it.
  bool Waiting() const { return !gone_ && (!backlog_.empty() || (dropped_ != 0 && !cutting_)); }
  // The bytes written, or write's failure: EAGAIN when the output takes nothing now; any other
  // means that it is gone, and it is marked so.
  net::SysResult<size_t> WriteSome(const char* bytes, size_t n);
  bool HasRoom() const;

  int fd_;
  int own_fd_ = -1;
  Mode mode_ = Mode::kDirect;
  bool gone_ = false;
  std::string backlog_;
  size_t kept_ = 0;       // the rest of a notice begun, at the front: never dropped
  uint64_t dropped_ = 0;  // dropped and not yet reported
  bool cutting_ = false;  // the start of the line being written was dropped: so is its rest
};

}  // namespace torbel::host
