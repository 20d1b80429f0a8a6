// SPDX-License-Identifier: GPL-3.0-or-later
// The raw streams that the PC sends (the listing D and the transfer L): file bytes to the device
// one at a time, a pause while the device holds the link with XOFF, and the ways to abandon it.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "platform/dos.h"
#include "protocol/control_bytes.h"
#include "protocol/result_code.h"

namespace torbel::files {

inline constexpr uint8_t kCtrlE = 0x05;
using protocol::kCtrlZ;
using protocol::kXoff;
using protocol::kXon;
inline constexpr uint8_t kEsc = 0x1B;

// What distinguishes the two streams.
struct RawStreamRules {
  bool ends_at_ctrl_z;  // a 0x1A in the file ends the stream (L); otherwise only its end does (D)
  uint8_t abandon_key;  // a key that abandons the stream when it is the last one read in a pause
                        // (D: Ctrl-E), besides ESC; 0 for none
};

enum class PauseOutcome : uint8_t { kResume, kAbandon };

// How a raw stream ended: at its end, abandoned (a pause, an end asked for by the operating
// system), or given up because the line took none of its bytes for the port's deadline.
enum class StreamEnd : uint8_t { kComplete, kAbandoned, kStuck };

// The reply after a stream: an abandoned one still succeeded, one the device stopped reading
// failed.
inline core::ResultCode ReplyAfter(StreamEnd end) {
  return end == StreamEnd::kStuck ? core::kFailed : core::kSuccess;
}

// The pause after the device's XOFF: waits for a device byte or ESC at the keyboard. XON
// resumes; 0x1A, ESC, the rules' abandon key or 60 s without XON abandon (a device byte then
// waiting stays in the ring); any other device byte is dropped and the wait goes on. Prints
// message 15 once (verbose).
PauseOutcome PauseAfterXoff(core::Context& context, const RawStreamRules& rules);

// Sends the file from its current position until its end, a read error or (by the rules) its
// first 0x1A, one byte per SendByte. After each byte one waiting device byte is taken: XOFF
// pauses, anything else is dropped. Chirps once per byte. An end asked for by the operating
// system abandons the stream as ESC does; output that the port finds stuck gives it up. The
// closing 0x1A is the caller's.
StreamEnd SendRawStream(core::Context& context, platform::File& file, const RawStreamRules& rules);

}  // namespace torbel::files
