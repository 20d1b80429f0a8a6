#include "files/raw_stream.h"

namespace torbel::files {

namespace {

// Blocks until a device byte waits or ESC is typed; returns the last key read (0 when none, or
// for an extended key). The keyboard is looked at only while no device byte waits. An end asked
// for by the operating system counts as ESC here; the key poll of the next wait for a byte then
// ends the server.
uint8_t WaitForByteOrEsc(core::Context& context) {
  platform::Platform& pc = context.platform;
  uint8_t last_key = 0;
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
    pc.clock.WaitUntil(platform::Clock::kForever);
  }
}

}  // namespace

PauseOutcome PauseAfterXoff(core::Context& context, const RawStreamRules& rules) {
  if (context.options.Verbose == 1) context.Print(15);
  for (;;) {
    const uint8_t key = WaitForByteOrEsc(context);
    if (key == kEsc || (rules.abandon_key != 0 && key == rules.abandon_key)) {
      return PauseOutcome::kAbandon;
    }
    const uint8_t byte = context.link.RingTake();
    if (byte == kCtrlZ) return PauseOutcome::kAbandon;
    if (byte == kXon) return PauseOutcome::kResume;
  }
}

bool SendRawStream(core::Context& context, platform::File& file, const RawStreamRules& rules) {
  uint8_t byte = 0;
  while (file.Read(&byte, 1) == 1) {
    if (rules.ends_at_ctrl_z && byte == kCtrlZ) return true;
    context.link.SendByte(byte);
    context.sound.ProgressChirp();
    if (context.link.RingCount() != 0 && context.link.RingTake() == kXoff &&
        PauseAfterXoff(context, rules) == PauseOutcome::kAbandon) {
      return false;
    }
  }
  return true;
}

}  // namespace torbel::files
