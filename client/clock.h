// SPDX-License-Identifier: GPL-3.0-or-later
// The client's one clock: the monotonic clock, read in milliseconds or as time points, and the
// wait left until a deadline, as poll(2) takes it.
#pragma once

#include <chrono>
#include <cstdint>

namespace torbel::client {

using Clock = std::chrono::steady_clock;

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// Milliseconds until `deadline_ms` (a NowMs value), 0 once it has passed.
inline int LeftMs(int64_t deadline_ms) {
  const int64_t left = deadline_ms - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Milliseconds until `at`, 0 once it has passed.
inline int LeftMs(Clock::time_point at) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace torbel::client
