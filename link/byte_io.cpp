// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/link.h"
#include "protocol/control_bytes.h"

namespace torbel::link {

using protocol::kCr;
using protocol::kEnq;

Link::Link(platform::Platform& platform, options::ServerOptions& options)
    : platform_(platform), options_(options), ring_(platform.serial) {}

// The receive interrupt's share, run at every look at an empty ring: the bytes the port has
// received go into the ring with the XOFF rule. Bytes beyond the ring's room stay with the
// operating system, so none is lost while the ring is full.
void Link::ServiceReceive() {
  ring_.ReceiveFrom(platform_.serial);
}

uint8_t Link::RingTake() {
  while (RingCount() == 0) platform_.clock.WaitUntil(platform::Clock::kForever);
  return ring_.TakeAvailable();
}

// The wait of ReadByte on an empty ring: one pass per look at the clock and the keys, blocking in
// the clock's wait until a byte, a key or the deadline (none when not `timed`).
uint16_t Link::WaitForByte(bool& timed_out, bool timed) {
  platform::Clock& clock = platform_.clock;
  const uint32_t deadline = platform::TicksAt(clock.NowNs()) + ReceiveTimeout;
  while (RingCount() == 0) {
    const uint32_t now = platform::TicksAt(clock.NowNs());
    if (timed && static_cast<int32_t>(now - deadline) >= 0) {
      timed_out = true;
      return kTimedOut;
    }
    if (poller_ != nullptr) poller_->PollConsoleKeys();
    if (RingCount() == 0 && !platform_.console.KeyWaiting()) {
      clock.WaitUntil(timed ? platform::NsAtTick(deadline) : platform::Clock::kForever);
    }
  }
  timed_out = false;
  return ring_.TakeAvailable();
}

void Link::SendByte(uint8_t byte) {
  if (options_.Loopback) {
    char shown[2] = {static_cast<char>(byte), 0};
    if (byte < 0x20) {
      shown[0] = '^';
      shown[1] = static_cast<char>(byte + 0x40);
      platform_.console.Write(std::string_view(shown, 2));
    } else {
      platform_.console.Write(std::string_view(shown, 1));
    }
  }
  platform_.serial.TransmitByte(byte);
}

void Link::SendBytes(const uint8_t* bytes, size_t n) {
  if (options_.Loopback) {
    for (size_t i = 0; i < n; ++i) SendByte(bytes[i]);
    return;
  }
  platform_.serial.TransmitBytes(bytes, n);
}

char* Link::ReadArgumentLine(char* buffer, size_t limit, bool& cut) {
  size_t received = 0;
  cut = false;
  char* write = buffer;
  for (;;) {
    const uint8_t byte = ReadByteUntimed();
    if (byte == kCr) break;
    if (byte == kEnq) {
      *buffer = '\0';
      return nullptr;
    }
    if (received < limit) {
      *write++ = static_cast<char>(byte);
    } else {
      cut = true;
    }
    ++received;
  }
  *write = '\0';
  for (char* c = buffer; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  return buffer;
}

}  // namespace torbel::link
