// SPDX-License-Identifier: GPL-3.0-or-later
// The schedule of a paced line: each byte takes one character time. Send times are absolute, so
// a late wake-up does not delay the bytes after it: a lag of up to kCatchUpCharacters character
// times (a stall of the server) is made up by the runs that follow, which then go without waiting
// until the schedule is met again. A longer stall restarts the schedule from the present, and so
// does a pause of the sender's own choosing (Resume).
#pragma once

#include <algorithm>
#include <cstdint>

namespace torbel::host {

class Pacer {
 public:
  static constexpr uint64_t kCatchUpCharacters = 16;

  explicit Pacer(uint64_t character_ns = 0) : character_ns_(character_ns) {}

  // A new speed takes effect from the next byte on.
  void SetCharacterTime(uint64_t ns) { character_ns_ = ns; }
  uint64_t character_ns() const { return character_ns_; }
  // A stream starts: its first bytes go now, with nothing to make up from before.
  void Restart(uint64_t now_ns) { next_ns_ = now_ns; }
  // The sender chose to leave the line idle (it waited for the device): nothing to make up.
  void Resume(uint64_t now_ns) { next_ns_ = std::max(next_ns_, now_ns); }
  // The earliest time at which the next bytes may be written: the bytes before have left.
  uint64_t NextAt() const { return next_ns_; }
  // `count` bytes were written at `now_ns`.
  void Sent(uint64_t now_ns, uint64_t count = 1) {
    const uint64_t lag = kCatchUpCharacters * character_ns_;
    const uint64_t floor = now_ns > lag ? now_ns - lag : 0;
    next_ns_ = std::max(next_ns_, floor) + count * character_ns_;
  }

 private:
  uint64_t character_ns_;
  uint64_t next_ns_ = 0;
};

}  // namespace torbel::host
