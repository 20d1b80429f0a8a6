// SPDX-License-Identifier: GPL-3.0-or-later
// A serial line of a given speed between two pseudo-terminals, for benchmarks: the server opens
// the slave of one pair, the device side the slave of the other, and the relay moves each byte
// from master to master one character time (11 bits at the speed the server set) after the one
// before, in each direction. The kernel's buffer on the server's side plays the UART's transmit
// queue: the relay takes a byte from it only when the wire is free.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace torbel::bench {

// Damage the relay does to the bytes it carries, in both directions: each byte is, with
// probability `rate`, flipped in one bit, dropped, sent twice or preceded by a random byte (one
// of the four, evenly); with probability `stall_rate` the wire then stands still for up to
// `longest_stall_ms`. The decisions come from `seed` and the byte's position in its direction
// only, so that a run can be repeated. `paced` false carries bytes as fast as they come.
struct FaultPlan {
  uint64_t seed = 1;
  double rate = 0;
  double stall_rate = 0;
  uint32_t longest_stall_ms = 10000;
  bool paced = true;
};

struct FaultCounts {
  uint64_t flipped = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t inserted = 0;
  uint64_t stalls = 0;
};

struct RelayStats {
  uint64_t to_device = 0;  // bytes carried server -> device
  uint64_t to_server = 0;  // bytes carried device -> server
  // After each XOFF from the device reached the server: how many bytes the relay still took
  // from the server before the next XON reached it. Up to 64 pauses are recorded.
  uint32_t pauses = 0;
  uint32_t after_xoff[64] = {};
  // When each direction had carried every 1024th byte: progress[k] is the time (ns since the
  // relay started) of byte 1024 * (k + 1).
  static constexpr uint32_t kProgress = 4096;
  uint64_t down_progress[kProgress] = {};
  uint64_t up_progress[kProgress] = {};
  FaultCounts faults;
};

// The share of the line's capacity that one direction used between the fractions `from` and `to`
// of the bytes it carried in all (for example 0.05 to 0.95), or 0 when too little was carried.
double LineUse(const uint64_t* progress, uint64_t carried, uint64_t baud, double from, double to);

class PacedRelay {
 public:
  // Creates both pairs and forks the relay process; the plan's default carries every byte intact.
  explicit PacedRelay(const FaultPlan& plan = FaultPlan{});
  ~PacedRelay();
  PacedRelay(const PacedRelay&) = delete;
  PacedRelay& operator=(const PacedRelay&) = delete;

  const std::string& server_port() const { return server_slave_; }
  const std::string& device_port() const { return device_slave_; }
  // Stops the relay and returns what it counted.
  RelayStats Stop();

 private:
  std::string server_slave_;
  std::string device_slave_;
  int stats_pipe_ = -1;
  pid_t pid_ = -1;
};

}  // namespace torbel::bench
