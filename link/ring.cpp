#include "link/control_bytes.h"
#include "link/link.h"

namespace torbel::link {

void ReceiveRing::Store(uint8_t byte) {
  buffer_[head_] = byte;
  if (++head_ == kSize) head_ = 0;
  ++count_;
}

void ReceiveRing::InterruptAppend(uint8_t byte) {
  Store(byte);
  if (count_ > kHighWater && XoffSent == 0) {
    serial_.TransmitByte(kXoff);
    XoffSent = 1;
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
  serial_.TransmitByte(kXon);
}

}  // namespace torbel::link
