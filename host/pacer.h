// SPDX-License-Identifier: GPL-3.0-or-later
// The schedule of a paced line: one byte per character time. Send times are absolute, so a late
// wake-up does not delay the bytes after it; after a stall the schedule restarts from the present,
// so at most one byte goes early.
#pragma once

#include <algorithm>
#include <cstdint>

namespace torbel::host {

class Pacer {
 public:
  explicit Pacer(uint64_t character_ns = 0) : character_ns_(character_ns) {}

  // A new speed takes effect from the next byte on.
  void SetCharacterTime(uint64_t ns) { character_ns_ = ns; }
  uint64_t character_ns() const { return character_ns_; }
  // The earliest time at which the next byte may be written.
  uint64_t NextAt() const { return next_ns_; }
  // The byte due at NextAt() was written at `now_ns`.
  void Sent(uint64_t now_ns) {
    const uint64_t floor = now_ns > character_ns_ ? now_ns - character_ns_ : 0;
    next_ns_ = std::max(next_ns_, floor) + character_ns_;
  }

 private:
  uint64_t character_ns_;
  uint64_t next_ns_ = 0;
};

}  // namespace torbel::host
