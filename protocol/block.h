// SPDX-License-Identifier: GPL-3.0-or-later
// YMODEM blocks as both ends frame them: the start byte (SOH for 128 data bytes, STX for 1024),
// the block number and its complement, the data, then the check value (CRC-16 high byte first,
// or the checksum). Block 0 of each file is the header: name, NUL, decimal size, space, octal
// seconds, NUL, filled with NULs to 128 bytes; an empty name ends the batch. Either end gives a
// transfer up with the cancel sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/control_bytes.h"

namespace torbel::protocol {

inline constexpr uint16_t kShortBlock = 128;
inline constexpr uint16_t kLongBlock = 1024;
inline constexpr uint16_t kHeaderLength = kShortBlock;

// CRC-16/XMODEM of each single byte: polynomial 0x1021, no reflection, initial 0.
extern const uint16_t CrcTable[256];

inline uint16_t CrcStep(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(CrcTable[crc >> 8] ^ static_cast<uint16_t>(crc << 8) ^
                               CrcTable[byte]);
}
// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t Crc16(const uint8_t* data, size_t length);
// The sum of the bytes modulo 256.
uint8_t Checksum(const uint8_t* data, size_t length);

// Eight CANs, then eight BSs.
inline constexpr uint8_t kCancelSequence[] = {kCan, kCan, kCan, kCan, kCan, kCan, kCan, kCan,
                                              kBs,  kBs,  kBs,  kBs,  kBs,  kBs,  kBs,  kBs};

}  // namespace torbel::protocol
