// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>

#include "ymodem/framing.h"

namespace torbel::ymodem {

namespace {

uint16_t Fold(bool crc_mode, uint16_t check, uint8_t byte) {
  if (crc_mode) return CrcStep(check, byte);
  return static_cast<uint8_t>(check + byte);
}

// One byte of a block body that must be complete by `deadline` (a 16-bit tick count). The
// clock is read only when the byte must be waited for.
class BodyReader {
 public:
  explicit BodyReader(core::Context& context)
      : link_(context.link),
        sound_(context.sound),
        deadline_(static_cast<uint16_t>(sound_.Ticks16() + link_.ReceiveTimeout)),
        timeout_(link_.ReceiveTimeout) {}
  uint16_t Read(bool& timed_out) {
    if (link_.RingCount() != 0) return link_.ReadByte(timed_out);
    const auto left = static_cast<int16_t>(deadline_ - sound_.Ticks16());
    if (left <= 0) {
      timed_out = true;
      return link::Link::kTimedOut;
    }
    link_.ReceiveTimeout = static_cast<uint8_t>(std::min<int16_t>(left, timeout_));
    const uint16_t byte = link_.ReadByte(timed_out);
    link_.ReceiveTimeout = timeout_;
    return byte;
  }

 private:
  link::Link& link_;
  core::Sound& sound_;
  uint16_t deadline_;
  uint8_t timeout_;
};

}  // namespace

uint8_t ReceiveBlockBody(core::Context& context, bool crc_mode, uint8_t* buffer, uint16_t length) {
  context.sound.ProgressChirp();
  BodyReader reader(context);
  bool timed_out = false;
  uint16_t check = 0;
  for (uint16_t i = 0; i < length; ++i) {
    const uint16_t byte = reader.Read(timed_out);
    if (timed_out) return kBodyTimedOut;
    buffer[i] = static_cast<uint8_t>(byte);
    check = Fold(crc_mode, check, buffer[i]);
  }
  uint16_t received = reader.Read(timed_out);
  if (timed_out) return kBodyTimedOut;
  if (crc_mode) {
    const uint16_t low = reader.Read(timed_out);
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
