// SPDX-License-Identifier: GPL-3.0-or-later
// The device's side of the request protocol, over a DevicePort: ENQ and ACK, a command letter
// with its argument line, single bytes with time-outs, result bytes told apart from silence, raw
// streams ended by Ctrl-Z (with XOFF/XON to pause the sender) and the YE transfer result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/port.h"
#include "client/status.h"

namespace torbel::client {

namespace byte {
constexpr uint8_t kNul = 0x00;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kCtrlZ = 0x1A;
}  // namespace byte

// How a raw stream is read: give up after `timeout_ms` without a byte; when `pause_after` bytes
// have come (0: never), send XOFF, keep reading what is still in flight for `pause_ms`, then
// send XON.
struct StreamOptions {
  int timeout_ms = 5000;
  size_t pause_after = 0;
  int pause_ms = 200;
};

// What reading a raw stream saw besides its data.
struct StreamReport {
  size_t after_xoff = 0;  // bytes that arrived while paused
  bool paused = false;
};

class DeviceLink {
 public:
  static constexpr int kWriteTimeoutMs = 10000;

  explicit DeviceLink(std::unique_ptr<DevicePort> port) : port_(std::move(port)) {}

  static constexpr int kQuietMs = 60;
  static constexpr int kQuietLimitMs = 3000;

  // Throws away what waits on the line and what still comes, until it has been quiet for
  // `quiet_ms`; kBusy when it is not quiet within `limit_ms`. `dropped` counts the bytes.
  Status DiscardStale(int quiet_ms, int limit_ms, size_t* dropped = nullptr);
  // Discards stale input, sends ENQ, then waits for ACK; bytes before the ACK are dropped.
  // kInTransfer when a start request ('C', NAK) or a block (SOH, STX, EOT) comes instead: the
  // PC still runs a YMODEM transfer, which only the cancel sequence ends.
  Status Enquire(int timeout_ms = 2000);
  // The command letter alone (C, F, V, ...).
  Status SendLetter(char letter);
  // The command letter, the argument line and CR.
  Status SendCommand(char letter, std::string_view argument);
  Status SendBytes(std::string_view bytes);

  Status ReadByte(uint8_t& out, int timeout_ms);
  // Up to `room` bytes: those that have arrived, without waiting; when none has, what comes
  // within `timeout_ms` (kTimedOut when nothing does).
  Status ReadAvailable(uint8_t* out, size_t room, int timeout_ms, size_t& got);
  // Whether bytes have arrived that are not read yet (no system call).
  bool HasPending() const { return taken_ < pending_.size(); }
  // Drops what has arrived and not been read, without waiting: before a block is written,
  // nothing that has come can be the PC's answer to it.
  void DropReceived();
  // A result byte, or none: no byte within `quiet_ms` means the server sent nothing (success).
  Status ReadResult(std::optional<uint8_t>& result, int quiet_ms = 500);
  // Reads a raw stream up to its Ctrl-Z, which is not stored.
  Status ReadStream(std::string& data, const StreamOptions& options,
                    StreamReport* report = nullptr);
  // Sends `data` as a raw stream ended by Ctrl-Z; kBadArgument when it holds a Ctrl-Z itself.
  Status SendStream(std::string_view data);

  // ENQ, ACK, C: the speed digit '3' (38400 for transfers) or '1' (slow mode).
  Status QuerySpeed(uint8_t& digit, int timeout_ms = 2000);
  // ENQ, ACK, Y E: the result of the last YMODEM transfer (0 for success).
  Status QueryTransferResult(uint8_t& result, int timeout_ms = 2000);

  Status SetBaud(unsigned baud) { return port_->SetBaud(baud); }
  DevicePort& port() { return *port_; }

 private:
  Status Fill(int timeout_ms);

  std::unique_ptr<DevicePort> port_;
  std::string pending_;  // received; the bytes from taken_ on are not read yet
  size_t taken_ = 0;
  // The next read that may wait polls before it reads: the last look at the port found nothing
  // (a drop, a wait that timed out), or bytes went out with nothing unread, so that what comes
  // next is mostly an answer the server has not sent yet.
  bool wait_first_ = false;
};

}  // namespace torbel::client
