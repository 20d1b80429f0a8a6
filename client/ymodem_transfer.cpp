// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/ymodem_transfer.h"

#include <algorithm>
#include <chrono>

#include "client/clock.h"
#include "client/interrupt.h"

namespace torbel::client::ymodem {

namespace {

constexpr int kSecondCanMs = 1000;
constexpr auto kPcQuiet = std::chrono::seconds(6);  // the PC drains for 90 ticks before its CANs
// After the PC's own CANs and BSs only stragglers can follow.
constexpr auto kAfterPcCancel = std::chrono::milliseconds(300);
constexpr int kPcBackspaces = 4;
// Silence after the PC's bytes that means it waits for an answer.
constexpr auto kPcWaiting = std::chrono::milliseconds(50);
constexpr int kDrainLimitS = 40;
constexpr int kInterruptedDrainLimitS = 15;

}  // namespace

Status AwaitByte(DeviceLink& link, std::string_view wanted, int timeout_ms, uint8_t& got) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint8_t b = 0;
    const Status s = link.ReadByte(b, LeftMs(deadline));
    if (s != Status::kOk) return s;
    if (wanted.find(static_cast<char>(b)) != std::string_view::npos) {
      got = b;
      return Status::kOk;
    }
    if (b != control::kCan) continue;
    const Status c = link.ReadByte(b, kSecondCanMs);
    if (c == Status::kOk && b == control::kCan) {
      got = kCancelled;
      return Status::kOk;
    }
    if (c == Status::kOk && wanted.find(static_cast<char>(b)) != std::string_view::npos) {
      got = b;
      return Status::kOk;
    }
    if (c != Status::kOk && c != Status::kTimedOut) return c;
  }
}

void CancelAndDrain(DeviceLink& link, int limit_s, int pc_sequences) {
  if (SendCancel(link) != Status::kOk) return;
  AwaitPcCancel(link, limit_s, pc_sequences, true);
}

void AwaitPcCancel(DeviceLink& link, int limit_s, int pc_sequences, bool answer) {
  const auto limit = Clock::now() + std::chrono::seconds(limit_s);
  auto last_byte = Clock::now();
  int backspaces = 0;  // BSs in a row after a CAN: the end of the PC's own cancel sequence
  bool after_can = false;
  bool unanswered = false;  // the PC sent something else since the last CANs
  for (;;) {
    const auto quiet_end = last_byte + (pc_sequences <= 0 ? kAfterPcCancel : kPcQuiet);
    const auto answer_at = unanswered ? last_byte + kPcWaiting : quiet_end;
    const auto now = Clock::now();
    if (now >= limit || now >= quiet_end) return;
    uint8_t b = 0;
    const Status s = link.ReadByte(b, LeftMs(std::min({quiet_end, answer_at, limit})));
    if (s == Status::kTimedOut && unanswered && Clock::now() >= answer_at) {
      // The PC waits for an answer to a block or an EOT. It flushes its input before each
      // block, so CANs sent earlier may be lost; these are read as the answer.
      if (link.SendBytes(std::string(8, static_cast<char>(control::kCan))) != Status::kOk) return;
      unanswered = false;
      continue;
    }
    if (s == Status::kTimedOut) continue;
    if (s != Status::kOk) return;
    last_byte = Clock::now();
    backspaces = b == control::kBs && (after_can || backspaces > 0) ? backspaces + 1 : 0;
    after_can = b == control::kCan;
    if (backspaces == kPcBackspaces) --pc_sequences;
    if (answer && b != control::kCan && b != control::kBs) unanswered = true;
  }
}

TransferEnd EndOfWait(Status status) {
  if (status == Status::kInterrupted) return TransferEnd::kInterrupted;
  if (status == Status::kTimedOut) return TransferEnd::kGivenUp;
  return TransferEnd::kLineError;
}

void Fail(DeviceLink& link, TransferOutcome& outcome, TransferEnd end, std::string message,
          int pc_sequences) {
  outcome.end = end;
  outcome.message = end == TransferEnd::kInterrupted ? "interrupted" : std::move(message);
  switch (end) {
    case TransferEnd::kInterrupted:
      AcknowledgeInterrupt();
      CancelAndDrain(link, kInterruptedDrainLimitS, pc_sequences);
      break;
    case TransferEnd::kCancelledByPc:
      // The sequence just read ends with eight BSs: let them go by, and a second one too.
      AwaitPcCancel(link, kInterruptedDrainLimitS, pc_sequences - 1, false);
      break;
    case TransferEnd::kLineError:
      break;
    default:
      CancelAndDrain(link, kDrainLimitS, pc_sequences);
      break;
  }
}

}  // namespace torbel::client::ymodem
