// SPDX-License-Identifier: GPL-3.0-or-later
#include "ymodem/framing.h"

namespace torbel::ymodem {

namespace {
// About 10 s: a device (or a noisy line) that never falls quiet for 90 ticks still gets the
// cancel sequence, and the server goes back to its requests.
constexpr uint16_t kLongestDrainTicks = 182;
}  // namespace

void DrainUntilQuiet(core::Context& context, uint8_t quiet_ticks, uint16_t limit_ticks) {
  link::Link& link = context.link;
  link.ReceiveTimeout = quiet_ticks;
  const uint16_t start = context.sound.Ticks16();
  bool timed_out = false;
  do {
    link.ReadByte(timed_out);
  } while (!timed_out && static_cast<uint16_t>(context.sound.Ticks16() - start) < limit_ticks);
  link.ReceiveTimeout = kWorkingTimeout;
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
