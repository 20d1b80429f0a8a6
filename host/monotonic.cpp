// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/monotonic.h"

#include <errno.h>
#include <time.h>

namespace torbel::host {

namespace {

// Measures time from a start value that the first MonotonicNs call fixes, and turns absolute
// deadlines on that scale into the relative timeouts ppoll takes.
uint64_t RawNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t MonotonicNs() {
  static const uint64_t start = RawNs();
  return RawNs() - start;
}

int PollUntil(pollfd* fds, nfds_t count, uint64_t deadline_ns) {
  timespec timeout = {};
  timespec* limit = nullptr;
  if (deadline_ns != kNoDeadline) {
    const uint64_t now = MonotonicNs();
    // A deadline already past gives 0, so ppoll returns at once; the bare unsigned subtraction
    // would wrap to a huge wait.
    const uint64_t left = deadline_ns > now ? deadline_ns - now : 0;
    timeout.tv_sec = static_cast<time_t>(left / 1000000000ULL);
    timeout.tv_nsec = static_cast<long>(left % 1000000000ULL);
    limit = &timeout;
  }
  const int ready = ppoll(fds, count, limit, nullptr);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

}  // namespace torbel::host
