// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes with a meaning of their own on the line between the device and the PC: the link's
// (attention, argument lines, flow control, the end of a raw stream) and YMODEM's.
#pragma once

#include <cstdint>

namespace torbel::protocol {

inline constexpr uint8_t kSoh = 0x01;           // a YMODEM block with 128 data bytes
inline constexpr uint8_t kStx = 0x02;           // a YMODEM block with 1024 data bytes
inline constexpr uint8_t kEot = 0x04;           // the YMODEM sender has no more data for this file
inline constexpr uint8_t kEnq = 0x05;           // the device asks for attention
inline constexpr uint8_t kAck = 0x06;           // the PC answers it; a YMODEM block arrived whole
inline constexpr uint8_t kBs = 0x08;            // follows the CANs of the cancel sequence
inline constexpr uint8_t kCr = 0x0D;            // ends an argument line
inline constexpr uint8_t kXon = 0x11;           // the receiver may be sent to again
inline constexpr uint8_t kXoff = 0x13;          // the receiver asks the sender to pause
inline constexpr uint8_t kNak = 0x15;           // a YMODEM block is bad; or: send with checksums
inline constexpr uint8_t kCan = 0x18;           // gives a YMODEM transfer up
inline constexpr uint8_t kCtrlZ = 0x1A;         // ends a raw stream
inline constexpr uint8_t kSub = 0x1A;           // filler of a file's last YMODEM block
inline constexpr uint8_t kCrcRequest = 'C';     // send with CRC-16
inline constexpr uint8_t kStreamRequest = 'G';  // send with CRC-16, without waiting for ACKs

}  // namespace torbel::protocol
