// SPDX-License-Identifier: GPL-3.0-or-later
// The device's end of YMODEM blocks: control bytes, CRC-16/XMODEM and checksum, one framer for
// both block lengths and check kinds, one block reader, and the cancel sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/device_link.h"

namespace torbel::client::ymodem {

namespace control {
constexpr uint8_t kSoh = 0x01;  // 128 data bytes follow
constexpr uint8_t kStx = 0x02;  // 1024 data bytes follow
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kBs = 0x08;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;  // fills a file's last block
constexpr uint8_t kCrcRequest = 'C';
}  // namespace control

constexpr size_t kShortBlock = 128;
constexpr size_t kLongBlock = 1024;

enum class Check { kCrc16, kChecksum };

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t Crc16(const uint8_t* data, size_t length);
// The sum of the bytes modulo 256.
uint8_t Checksum(const uint8_t* data, size_t length);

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

// Eight CANs and eight BSs: the other end gives the transfer up.
Status SendCancel(DeviceLink& link);

}  // namespace torbel::client::ymodem
