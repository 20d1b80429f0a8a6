// SPDX-License-Identifier: GPL-3.0-or-later
// The server's options: one record, all fields 0 at start; flags hold 0 or 1.
#pragma once

#include <cstdint>

namespace torbel::options {

struct ServerOptions {
  uint8_t ComPort = 0;         // 0 to 3 for COM1 to COM4 (-c#, Alt-C)
  uint8_t Loopback = 0;        // -d: keys stand in for the device, sent bytes are echoed
  uint8_t Verbose = 0;         // -v, Alt-V: one console line per operation
  uint8_t Slow = 0;            // -s, Alt-S: answer '1' to C, stay at 19200 baud for YMODEM
  uint8_t Quiet = 0;           // -q, Alt-Q: no start tones, no chirps, no tone after an error
  uint8_t Chirps = 0;          // -p, Alt-P: progress chirps during transfers
  uint8_t CtrlZOnSuccess = 0;  // -z: H, K, M and X send Ctrl-Z after success
  uint8_t TickDelay = 0;       // DelayMs counts BIOS ticks (set from the DOS version)
};

}  // namespace torbel::options
