// SPDX-License-Identifier: GPL-3.0-or-later
// Raw streams ended by Ctrl-Z, with the device's side of XON/XOFF. Incoming: bytes go to an
// output as fast as it takes them; when more than `high_water` wait for it, XOFF holds the
// server until fewer than `low_water` are left, then XON. Outgoing: bytes leave at the line's
// rate, a few at a time, and stop while the server holds the line with XOFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/device_link.h"
#include "client/progress.h"

namespace torbel::client {

struct StreamInOptions {
  int first_byte_ms = 10000;
  int idle_ms = 5000;  // silence in the middle of the stream that counts as lost
  int alone_ms = 500;  // a first byte followed by this much silence stood alone
  size_t high_water = 4096;
  size_t low_water = 1024;
  // Listings for the terminal: CR LF lines become LF lines, other control bytes caret notation.
  bool text = false;
};

struct StreamInReport {
  uint64_t bytes = 0;            // data bytes received (before text's changes)
  std::optional<uint8_t> alone;  // the only byte, with neither data nor Ctrl-Z after it
  std::optional<uint8_t> only;   // the only byte of a stream of one byte (not written)
  unsigned pauses = 0;           // XOFFs sent
  bool output_failed = false;    // the output stopped taking bytes; the stream was abandoned
  bool output_closed = false;    // ... because its reader went away (a pipe into head)
  std::string tail;              // text: the last few hundred bytes written, as written
};

// Reads a stream up to its Ctrl-Z into `output_fd`. A one-byte stream is reported in `only`
// instead of written, so that the caller can tell a lone result byte from data. When the output
// fails, the server is held with XOFF and told to abandon the stream with Ctrl-Z.
Status ReceiveStream(DeviceLink& link, int output_fd, const StreamInOptions& options,
                     Progress& progress, StreamInReport& report);

struct StreamOutReport {
  std::optional<uint8_t> reply;  // a byte other than XOFF and XON: the server stopped listening
  size_t sent = 0;               // data bytes written to the line
};

// Sends `data` and Ctrl-Z at `baud`'s character rate; XOFF from the server pauses it until XON
// (for at most `hold_ms`).
Status SendStream(DeviceLink& link, std::string_view data, unsigned baud, int hold_ms,
                  Progress& progress, StreamOutReport& report);

}  // namespace torbel::client
