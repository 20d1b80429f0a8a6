// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cassert>

#include "link/link.h"
#include "protocol/control_bytes.h"

namespace torbel::link {

using protocol::kXoff;
using protocol::kXon;

void ReceiveRing::Store(uint8_t byte) {
  assert(count_ < kSize && "a byte stored into a full ring would overwrite an unread one");
  buffer_[head_] = byte;
  if (++head_ == kSize) head_ = 0;
  ++count_;
}

void ReceiveRing::CheckHighWater() {
  if (count_ > kHighWater && XoffSent == 0) {
    serial_.TransmitNow(kXoff);
    XoffSent = 1;
  }
}

void ReceiveRing::InterruptAppend(uint8_t byte) {
  Store(byte);
  CheckHighWater();
}

void ReceiveRing::ReceiveFrom(platform::SerialPort& serial) {
  while (count_ < kSize) {
    size_t contiguous = std::min<size_t>(kSize - head_, kSize - count_);
    // The bytes up to the high-water mark come first, so that XOFF is written at the append
    // that crosses it, before the bytes behind it are taken from the port.
    if (XoffSent == 0 && count_ <= kHighWater) {
      contiguous = std::min<size_t>(contiguous, kHighWater + 1 - count_);
    }
    const size_t n = serial.Receive(buffer_ + head_, contiguous);
    if (n == 0) return;
    head_ = static_cast<uint16_t>((head_ + n) % kSize);
    count_ = static_cast<uint16_t>(count_ + n);
    CheckHighWater();
    if (n < contiguous) return;
  }
}

void ReceiveRing::Inject(uint8_t byte) {
  // A key typed in loopback mode while the ring is full has nowhere to go; it is dropped rather
  // than overwrite an unread byte from the device.
  if (count_ == kSize) return;
  Store(byte);
}

void ReceiveRing::SendXon() {
  XoffSent = 0;
  serial_.TransmitNow(kXon);
}

}  // namespace torbel::link
