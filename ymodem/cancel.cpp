// SPDX-License-Identifier: GPL-3.0-or-later
#include "ymodem/framing.h"

namespace torbel::ymodem {

namespace {
// About 10 s: a device (or a noisy line) that never falls quiet for 90 ticks still gets the
// cancel sequence, and the server goes back to its requests.
constexpr uint16_t kLongestDrainTicks = 182;
}  // namespace

bool DrainUntilQuiet(core::Context& context, uint8_t quiet_ticks, uint16_t limit_ticks) {
  link::Link& link = context.link;
  link.ReceiveTimeout = quiet_ticks;
  const uint16_t start = context.sound.Ticks16();
  bool timed_out = false;
  bool after_can = false;
  bool cancelled = false;
  do {
    const uint16_t byte = link.ReadByte(timed_out);
    cancelled = cancelled || (after_can && byte == kCan);
    after_can = !timed_out && byte == kCan;
  } while (!timed_out && static_cast<uint16_t>(context.sound.Ticks16() - start) < limit_ticks);
  link.ReceiveTimeout = kWorkingTimeout;
  return cancelled;
}

uint8_t CancelTransfer(core::Context& context, Transfer& transfer) {
  link::Link& link = context.link;
  DrainUntilQuiet(context, kWorkingTimeout, kLongestDrainTicks);
  for (uint8_t byte : protocol::kCancelSequence) link.SendByte(byte);
  if (transfer.TransferFile) {
    transfer.TransferFile->Close();
    transfer.TransferFile.reset();
  }
  return core::kFailed;
}

}  // namespace torbel::ymodem
