// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes with a meaning of their own on the line between the device and the PC.
#pragma once

#include <cstdint>

namespace torbel::link {

inline constexpr uint8_t kEnq = 0x05;    // the device asks for attention
inline constexpr uint8_t kAck = 0x06;    // the PC answers it
inline constexpr uint8_t kCr = 0x0D;     // ends an argument line
inline constexpr uint8_t kXon = 0x11;    // the receiver may be sent to again
inline constexpr uint8_t kXoff = 0x13;   // the receiver asks the sender to pause
inline constexpr uint8_t kCtrlZ = 0x1A;  // ends a raw stream

}  // namespace torbel::link
