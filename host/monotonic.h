// SPDX-License-Identifier: GPL-3.0-or-later
// Time for the Linux host: CLOCK_MONOTONIC counted from the program's start, and the one
// blocking wait that everything else is built on.
#pragma once

#include <poll.h>

#include <cstdint>

namespace torbel::host {

constexpr uint64_t kNoDeadline = UINT64_MAX;

// Nanoseconds since the first call (made at program start).
uint64_t MonotonicNs();

// Blocks in ppoll on `fds` until one is ready, a signal arrives or MonotonicNs() reaches
// `deadline_ns` (kNoDeadline: no limit). With no descriptors it is a sleep of nanosecond
// resolution. Returns what ppoll returns (0 on the deadline or an interruption).
int PollUntil(pollfd* fds, nfds_t count, uint64_t deadline_ns);

}  // namespace torbel::host
