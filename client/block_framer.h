// SPDX-License-Identifier: GPL-3.0-or-later
// The device's end of YMODEM blocks: the protocol's control bytes, block lengths and check values
// by their short names, one framer for both block lengths and check kinds, one block reader, and
// the cancel sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/device_link.h"
#include "protocol/block.h"

namespace torbel::client::ymodem {

namespace control {
using protocol::kAck;
using protocol::kBs;
using protocol::kCan;
using protocol::kCrcRequest;
using protocol::kEot;
using protocol::kNak;
using protocol::kSoh;
using protocol::kStx;
using protocol::kSub;
}  // namespace control

constexpr size_t kShortBlock = protocol::kShortBlock;
constexpr size_t kLongBlock = protocol::kLongBlock;

enum class Check { kCrc16, kChecksum };

using protocol::Checksum;
using protocol::Crc16;

// One block on the line: SOH for `length` 128, STX for 1024, the number and its complement, the
// data (at most `length` bytes) filled up with `filler`, then the check value (CRC-16 high byte
// first, or the checksum).
std::string FrameBlock(uint8_t number, std::string_view data, size_t length, Check check,
                       uint8_t filler = control::kSub);

enum class BlockRead {
  kGood,
  kBad,        // complement or check value wrong: answer NAK
  kTimedOut,   // the rest of the block did not come in time
  kLineError,  // the port failed
  kInterrupted,
};

struct Block {
  uint8_t number = 0;
  std::string data;
};

// Reads the rest of a block whose start byte (SOH or STX) has been read: number, complement,
// data and check value, all within `timeout_ms`.
BlockRead ReadBlock(DeviceLink& link, uint8_t start, Check check, Block& block, int timeout_ms);

// The cancel sequence, eight CANs and eight BSs: the other end gives the transfer up.
Status SendCancel(DeviceLink& link);

}  // namespace torbel::client::ymodem
