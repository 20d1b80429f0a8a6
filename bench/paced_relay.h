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
};

// The share of the line's capacity that one direction used between the fractions `from` and `to`
// of the bytes it carried in all (for example 0.05 to 0.95), or 0 when too little was carried.
double LineUse(const uint64_t* progress, uint64_t carried, uint64_t baud, double from, double to);

class PacedRelay {
 public:
  // Creates both pairs and forks the relay process.
  PacedRelay();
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
