// SPDX-License-Identifier: GPL-3.0-or-later
// The clock and the waits on Linux. A wait blocks in ppoll on the serial line and the keyboard
// until one has input or the deadline comes; it also wakes for the pause that decides a lone
// ESC, for the once-a-second reopening of a lost device and for a signal that asks the server
// to end. It never spins: input that has
// ended and a line that has hung up are no longer watched.
#pragma once

#include <cstdint>

#include "host/linux_console.h"
#include "host/linux_serial.h"
#include "platform/platform.h"

namespace torbel::host {

class LinuxClock : public platform::Clock {
 public:
  LinuxClock(LinuxSerialPort& serial, LinuxConsole& console) : serial_(serial), console_(console) {}

  uint64_t NowNs() override;
  void WaitUntil(uint64_t deadline_ns) override;
  void SleepMs(uint16_t ms) override;

 private:
  LinuxSerialPort& serial_;
  LinuxConsole& console_;
};

}  // namespace torbel::host
