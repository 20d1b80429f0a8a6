// SPDX-License-Identifier: GPL-3.0-or-later
#include "ymodem/framing.h"

namespace torbel::ymodem {

namespace {

uint16_t Fold(bool crc_mode, uint16_t check, uint8_t byte) {
  if (crc_mode) return CrcStep(check, byte);
  return static_cast<uint8_t>(check + byte);
}

}  // namespace

uint8_t ReceiveBlockBody(core::Context& context, bool crc_mode, uint8_t* buffer, uint16_t length) {
  context.sound.ProgressChirp();
  link::Link& link = context.link;
  bool timed_out = false;
  uint16_t check = 0;
  for (uint16_t i = 0; i < length; ++i) {
    const uint16_t byte = link.ReadByte(timed_out);
    if (timed_out) return kBodyTimedOut;
    buffer[i] = static_cast<uint8_t>(byte);
    check = Fold(crc_mode, check, buffer[i]);
  }
  uint16_t received = link.ReadByte(timed_out);
  if (timed_out) return kBodyTimedOut;
  if (crc_mode) {
    const uint16_t low = link.ReadByte(timed_out);
    if (timed_out) return kBodyTimedOut;
    received = static_cast<uint16_t>(received << 8 | low);
  }
  return received == check ? kBodyGood : static_cast<uint8_t>(core::kFailed);
}

void SendBlockBody(core::Context& context, bool crc_mode, const uint8_t* buffer, uint16_t length) {
  context.sound.ProgressChirp();
  link::Link& link = context.link;
  uint16_t check = 0;
  for (uint16_t i = 0; i < length; ++i) check = Fold(crc_mode, check, buffer[i]);
  link.SendBytes(buffer, length);
  if (crc_mode) link.SendByte(static_cast<uint8_t>(check >> 8));
  link.SendByte(static_cast<uint8_t>(check & 0xFF));
}

void PrintPercentage(core::Context& context, uint32_t done, uint32_t declared) {
  if (context.options.Verbose == 0 || declared == 0) return;
  // The last block's filler is no part of the file: the count stops at the declared size.
  if (done > declared) done = declared;
  // 64-bit: the 32-bit product would wrap for files above 42 MB.
  const long percent = static_cast<long>(uint64_t{100} * done / declared);
  context.Write(catalog::Format("%2ld%%\r", {percent}));
}

}  // namespace torbel::ymodem
