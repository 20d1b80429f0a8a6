// SPDX-License-Identifier: GPL-3.0-or-later
// The COM port's line as a Linux tty: the speed for a UART divisor,
// the raw 8N2 settings and the time one character takes on the line.
#pragma once

#include <termios.h>

#include <cstdint>

namespace torbel::host {

struct LineSpeed {
  speed_t code;   // B19200, ...
  unsigned baud;  // 19200, ...
};
// The standard speed nearest (by ratio) to 115200 / divisor baud (a divisor of 0 counts as 65536,
// as on the UART).
LineSpeed SpeedForDivisor(uint16_t divisor);

// One character of 11 bits (start, 8 data, 2 stop) at `baud`, in nanoseconds.
constexpr uint64_t CharacterTimeNs(unsigned baud) {
  return 11ULL * 1000000000ULL / baud;
}

// Raw bytes both ways: 8 data bits, no parity, 2 stop bits, no flow control by the driver
// (torbel does XON/XOFF itself), receiver on, modem status lines ignored, reads that return at
// once.
void MakeRawLine(termios& t, speed_t speed);

}  // namespace torbel::host
