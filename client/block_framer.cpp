// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/block_framer.h"

#include <chrono>

#include "client/clock.h"

namespace torbel::client::ymodem {

namespace {}  // namespace

// Builds outgoing YMODEM blocks in memory and reads incoming ones from the link, both laid out as
// number, complement, data and check value. FrameBlock returns the finished block and leaves the
// sending to its caller. ReadBlock begins after the start byte, which decides the length, and
// judges the block only when all its bytes are in.
std::string FrameBlock(uint8_t number, std::string_view data, size_t length, Check check,
                       uint8_t filler) {
  // Any length but kShortBlock becomes kLongBlock, so the start byte and the size agree.
  length = length == kShortBlock ? kShortBlock : kLongBlock;
  std::string block;
  block.reserve(3 + length + 2);
  block.push_back(static_cast<char>(length == kShortBlock ? control::kSoh : control::kStx));
  block.push_back(static_cast<char>(number));
  block.push_back(static_cast<char>(0xFF - number));
  block.append(data.substr(0, length));
  block.append(length - std::min(length, data.size()), static_cast<char>(filler));
  const auto* body = reinterpret_cast<const uint8_t*>(block.data() + 3);
  if (check == Check::kCrc16) {
    const uint16_t crc = Crc16(body, length);
    block.push_back(static_cast<char>(crc >> 8));
    block.push_back(static_cast<char>(crc & 0xFF));
  } else {
    block.push_back(static_cast<char>(Checksum(body, length)));
  }
  return block;
}

BlockRead ReadBlock(DeviceLink& link, uint8_t start, Check check, Block& block, int timeout_ms) {
  const size_t length = start == control::kStx ? kLongBlock : kShortBlock;
  // Number and complement, the data, then two CRC bytes or one checksum byte: 128 data bytes with
  // a CRC make 132.
  const size_t total = 2 + length + (check == Check::kCrc16 ? 2 : 1);
  const int64_t deadline = NowMs() + timeout_ms;
  uint8_t raw[2 + kLongBlock + 2];
  // Whole runs of what has arrived are copied at once; the clock is read only before a read
  // that must wait.
  for (size_t have = 0; have < total;) {
    size_t got = 0;
    // The deadline covers the whole block, so a wait gets what is left of timeout_ms, not a fresh
    // one.
    const int wait = link.HasPending() ? 0 : LeftMs(deadline);
    const Status s = link.ReadAvailable(raw + have, total - have, wait, got);
    if (s == Status::kTimedOut) return BlockRead::kTimedOut;
    if (s == Status::kInterrupted) return BlockRead::kInterrupted;
    if (s != Status::kOk) return BlockRead::kLineError;
    have += got;
  }
  // Stored before the checks, so a kBad block also overwrites the caller's number and data.
  block.number = raw[0];
  block.data.assign(reinterpret_cast<const char*>(raw + 2), length);
  if (raw[1] != 0xFF - raw[0]) return BlockRead::kBad;
  const uint8_t* body = raw + 2;
  const uint8_t* tail = body + length;
  const bool good = check == Check::kCrc16 ? Crc16(body, length) == ((tail[0] << 8) | tail[1])
                                           : Checksum(body, length) == tail[0];
  return good ? BlockRead::kGood : BlockRead::kBad;
}

Status SendCancel(DeviceLink& link) {
  const auto* sequence = reinterpret_cast<const char*>(protocol::kCancelSequence);
  return link.SendBytes(std::string_view(sequence, sizeof protocol::kCancelSequence));
}

}  // namespace torbel::client::ymodem
