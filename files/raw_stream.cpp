// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/raw_stream.h"

#include "catalog/message_numbers.h"

namespace torbel::files {

namespace {

// A device that holds the line with XOFF this long without an XON (its XON lost, or an XOFF that
// noise made) has its stream abandoned as ESC would, so that the server goes back to serving.
constexpr uint64_t kLongestPauseNs = 60'000'000'000;

// Blocks until a device byte waits, ESC is typed or the deadline has passed (timed_out); returns
// the last key read (0 when none, or for an extended key). The keyboard is looked at only while
// no device byte waits. An end asked for by the operating system counts as ESC here; the key poll
// of the next wait for a byte then ends the server.
uint8_t WaitForByteOrEsc(core::Context& context, uint64_t deadline_ns, bool& timed_out) {
  platform::Platform& pc = context.platform;
  uint8_t last_key = 0;
  timed_out = false;
  for (;;) {
    if (context.link.RingCount() != 0) return last_key;
    if (pc.console.EndRequested() != 0) return kEsc;
    if (pc.console.KeyWaiting()) {
      last_key = pc.console.ReadKey();
      if (last_key == kEsc) return last_key;
      // An extended key's scan code is no key byte: Alt-] (0x1B) is not ESC.
      if (last_key == platform::kExtendedKeyPrefix && pc.console.KeyWaiting()) pc.console.ReadKey();
      continue;
    }
    if (pc.clock.NowNs() >= deadline_ns) {
      timed_out = true;
      return last_key;
    }
    pc.clock.WaitUntil(deadline_ns);
  }
}

}  // namespace

PauseOutcome PauseAfterXoff(core::Context& context, const RawStreamRules& rules) {
  if (context.options.Verbose == 1) context.Print(catalog::kMsgXoffReceived);
  const uint64_t deadline_ns = context.platform.clock.NowNs() + kLongestPauseNs;
  for (;;) {
    bool timed_out = false;
    const uint8_t key = WaitForByteOrEsc(context, deadline_ns, timed_out);
    if (timed_out || key == kEsc || (rules.abandon_key != 0 && key == rules.abandon_key)) {
      return PauseOutcome::kAbandon;
    }
    const uint8_t byte = context.link.RingTake();
    if (byte == kCtrlZ) return PauseOutcome::kAbandon;
    if (byte == kXon) return PauseOutcome::kResume;
  }
}

StreamEnd SendRawStream(core::Context& context, platform::File& file, const RawStreamRules& rules) {
  platform::Platform& pc = context.platform;
  uint8_t byte = 0;
  while (file.Read(&byte, 1) == 1) {
    if (rules.ends_at_ctrl_z && byte == kCtrlZ) return StreamEnd::kComplete;
    context.link.SendByte(byte);
    context.sound.ProgressChirp();
    if (pc.serial.OutputStuck()) return StreamEnd::kStuck;
    if (pc.console.EndRequested() != 0) return StreamEnd::kAbandoned;
    if (context.link.RingCount() != 0 && context.link.RingTake() == kXoff &&
        PauseAfterXoff(context, rules) == PauseOutcome::kAbandon) {
      return StreamEnd::kAbandoned;
    }
  }
  return StreamEnd::kComplete;
}

}  // namespace torbel::files
