// SPDX-License-Identifier: GPL-3.0-or-later
// The device side of a fuzz input: its bytes arrive on the fake line in order, and the escape
// byte 0xFE followed by n pauses the device for n * 50 ms before the next byte (0xFE 0xFE is
// one 0xFE byte), so that inputs reach the time-outs as well as the byte handling. The device's
// last byte is always an XON.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link.h"
#include "tests/fake/fake_platform.h"

namespace torbel::fuzz {

inline constexpr uint8_t kPauseEscape = 0xFE;

// Schedules the bytes on the fake line from now; returns the time of the last arrival.
uint64_t ScheduleDeviceBytes(fake::FakePlatform& fake, const uint8_t* data, size_t size);

// Thrown by the watchdog when the input is used up and the server has been quiet long enough:
// it is back at its wait for the next request.
struct InputServed {};

// The key poll of a fuzz run. It checks, on every pass of a wait, that the server looks at the
// keys often enough (ESC must end it) and that, once the device has nothing more to say, the
// server stops talking within the longest exchange its time-outs allow.
class Watchdog : public link::KeyPoller {
 public:
  Watchdog(fake::FakePlatform& fake, uint64_t last_arrival_ns)
      : fake_(fake), last_arrival_(last_arrival_ns) {}
  void PollConsoleKeys() override;

 private:
  fake::FakePlatform& fake_;
  uint64_t last_arrival_;
  uint64_t last_poll_ = 0;
};

}  // namespace torbel::fuzz
