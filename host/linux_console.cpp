// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_console.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "host/cp437.h"
#include "host/end_request.h"
#include "host/monotonic.h"

namespace torbel::host {

LinuxConsole::LinuxConsole(int in_fd, int out_fd, bool utf8)
    : in_fd_(in_fd), utf8_(utf8), mode_(in_fd), decoder_(utf8), output_(out_fd) {}

LinuxConsole::~LinuxConsole() {
  output_.Drain(MonotonicNs() + kDrainNs);
}

void LinuxConsole::ReadAvailable() {
  uint8_t bytes[256];
  const ssize_t n = read(in_fd_, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    at_end_ = true;  // end of file, or a terminal that was hung up
    decoder_.Finish();
    return;
  }
  const uint64_t now = MonotonicNs();
  for (ssize_t i = 0; i < n; ++i) decoder_.Feed(bytes[i], now);
}

void LinuxConsole::TakeInput(bool readable) {
  if (readable && !at_end_) ReadAvailable();
  decoder_.Expire(MonotonicNs());
}

bool LinuxConsole::KeyWaiting() {
  if (decoder_.HasKey()) return true;
  if (!at_end_) {
    pollfd in = {in_fd_, POLLIN, 0};
    if (poll(&in, 1, 0) > 0) ReadAvailable();
  }
  decoder_.Expire(MonotonicNs());
  return decoder_.HasKey();
}

uint8_t LinuxConsole::ReadKey() {
  while (!KeyWaiting()) {
    if (at_end_ && decoder_.Deadline() == kNoDeadline) return 0;
    pollfd in = {in_fd_, POLLIN, 0};
    PollUntil(&in, at_end_ ? 0 : 1, decoder_.Deadline());
  }
  return decoder_.TakeKey();
}

int LinuxConsole::EndRequested() {
  const int sig = EndSignal();
  return sig == 0 ? 0 : 128 + sig;
}

void LinuxConsole::Write(std::string_view text) {
  if (!utf8_) {
    output_.Write(text);
    return;
  }
  std::string shown;
  AppendCp437AsUtf8(text, shown);
  output_.Write(shown);
}

}  // namespace torbel::host
