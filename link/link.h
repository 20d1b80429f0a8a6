// SPDX-License-Identifier: GPL-3.0-or-later
// The serial link as the rest of the system uses it: the receive ring with its XON/XOFF flow
// control, and the byte-level reads and sends on which every command is built.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "options/options.h"
#include "platform/platform.h"

namespace torbel::link {

// Looks at the PC's keyboard once; may leave through the server's ExitJump.
class KeyPoller {
 public:
  virtual ~KeyPoller() = default;
  virtual void PollConsoleKeys() = 0;
};

class ReceiveRing {
 public:
  static constexpr uint16_t kSize = 2048;
  static constexpr uint16_t kHighWater = 2016;  // XOFF when more are unread
  static constexpr uint16_t kLowWater = 1024;   // XON when fewer remain after an XOFF

  explicit ReceiveRing(platform::SerialPort& serial) : serial_(serial) {}

  // The receive interrupt's append: stores the byte and writes XOFF to the line at once at the
  // 2017th unread byte.
  // Never called with the ring full.
  void InterruptAppend(uint8_t byte);
  // The same for every byte the port has received, as far as the ring has room: the bytes go
  // straight from the port into the ring, and XOFF is written at once when they pass the mark.
  void ReceiveFrom(platform::SerialPort& serial);
  // Appends without the XOFF rule (loopback keys).
  void Inject(uint8_t byte);
  // Takes the oldest byte; the ring must not be empty. Writes XON to the line at once at the
  // take that leaves 1023 unread after an XOFF.
  uint8_t TakeAvailable() {
    assert(count_ > 0 && "a take from an empty ring");
    const uint8_t byte = buffer_[tail_];
    if (++tail_ == kSize) tail_ = 0;
    --count_;
    if (XoffSent == 1 && count_ < kLowWater) SendXon();
    return byte;
  }
  uint16_t Count() const { return count_; }
  // Empties the ring; XoffSent keeps its value.
  void Flush() { head_ = tail_ = count_ = 0; }

  uint8_t XoffSent = 0;

 private:
  void Store(uint8_t byte);
  void SendXon();
  void CheckHighWater();

  platform::SerialPort& serial_;
  uint16_t head_ = 0;
  uint16_t tail_ = 0;
  uint16_t count_ = 0;
  uint8_t buffer_[kSize] = {};
};

class Link {
 public:
  static constexpr uint16_t kTimedOut = 0xFFFF;

  Link(platform::Platform& platform, options::ServerOptions& options);
  void SetKeyPoller(KeyPoller* poller) { poller_ = poller; }

  // --- the port ---
  // Turns DOS break checking off and keeps Ctrl-C and Ctrl-Break harmless while the port is
  // open, then takes over the port that ComPort selects.
  void OpenPort() {
    platform_.dos.SetBreakChecking(false);
    platform_.dos.IgnoreBreak();
    platform_.serial.Open(options_.ComPort);
  }
  void ClosePort() { platform_.serial.Close(); }
  [[nodiscard]] bool SetBaudDivisor(uint16_t divisor) {
    return platform_.serial.SetBaudDivisor(divisor);
  }

  // --- the ring ---
  // Unread bytes, after handing the port's newly arrived bytes to the ring.
  uint16_t RingCount() {
    if (ring_.Count() == 0) ServiceReceive();
    return ring_.Count();
  }
  // The oldest unread byte; waits (without polling the keys) while the ring is empty.
  uint8_t RingTake();
  void RingInject(uint8_t byte) { ring_.Inject(byte); }
  void RingFlush() { ring_.Flush(); }

  // --- bytes ---
  // A byte 0..255 with timed_out false, or kTimedOut with timed_out true after ReceiveTimeout
  // ticks without a byte. Polls the console keys on every pass of its wait.
  uint16_t ReadByte(bool& timed_out) {
    // A byte already waiting is returned whatever the deadline; the clock is read only when the
    // ring is empty. The YMODEM blocks take most of their bytes this way.
    if (RingCount() != 0) {
      timed_out = false;
      return ring_.TakeAvailable();
    }
    return WaitForByte(timed_out, true);
  }
  uint16_t ReadByte() {
    bool timed_out;
    return ReadByte(timed_out);
  }
  // A byte 0..255, however long it takes: ReadByte for the waits to which a time-out means only
  // reading again (the command loop, argument lines). Polls the console keys on every pass, but
  // its wait has no deadline of its own, so an idle server sleeps until a byte or a key comes
  // or the platform has something due.
  uint8_t ReadByteUntimed() {
    if (RingCount() != 0) return ring_.TakeAvailable();
    bool timed_out;
    return static_cast<uint8_t>(WaitForByte(timed_out, false));
  }
  // One byte to the device, echoed on the console in loopback mode.
  void SendByte(uint8_t byte);
  // The bytes one after the other, as SendByte sends each (a YMODEM block).
  void SendBytes(const uint8_t* bytes, size_t n);
  // Reads up to CR, keeps the first `limit` bytes, NUL-terminates and upper-cases a to z.
  // Null when an ENQ comes before the CR: the line's CR was lost on the way and the device has
  // started its next request (no name or pattern holds an ENQ). `cut` tells whether bytes after
  // the first `limit` were dropped.
  char* ReadArgumentLine(char* buffer, size_t limit, bool& cut);
  char* ReadArgumentLine(char* buffer, size_t limit) {
    bool cut = false;
    return ReadArgumentLine(buffer, limit, cut);
  }

  // Receive time-out of ReadByte in BIOS ticks; set by the YMODEM transfers, never reset.
  uint8_t ReceiveTimeout = 18;

  ReceiveRing& ring() { return ring_; }
  platform::Platform& platform() { return platform_; }

 private:
  void ServiceReceive();
  uint16_t WaitForByte(bool& timed_out, bool timed);

  platform::Platform& platform_;
  options::ServerOptions& options_;
  KeyPoller* poller_ = nullptr;
  ReceiveRing ring_;
};

// Paces the port for the lifetime of the guard: the raw streams L and D send one byte per
// character time so that the device's XOFF is honoured within about two bytes.
class PacedOutput {
 public:
  explicit PacedOutput(platform::SerialPort& serial) : serial_(serial) { serial_.SetPaced(true); }
  ~PacedOutput() { serial_.SetPaced(false); }
  PacedOutput(const PacedOutput&) = delete;
  PacedOutput& operator=(const PacedOutput&) = delete;

 private:
  platform::SerialPort& serial_;
};

}  // namespace torbel::link
