#include "client/ymodem_transfer.h"

#include <chrono>

namespace torbel::client::ymodem {

namespace {

using Clock = std::chrono::steady_clock;

int LeftMs(Clock::time_point at) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

constexpr int kSecondCanMs = 1000;
constexpr auto kPcQuiet = std::chrono::seconds(6);  // the PC drains for 90 ticks before its CANs
constexpr auto kDrainLimit = std::chrono::seconds(40);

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

void CancelAndDrain(DeviceLink& link) {
  if (SendCancel(link) != Status::kOk) return;
  const auto limit = Clock::now() + kDrainLimit;
  auto quiet_until = Clock::now() + kPcQuiet;
  auto last_cancel = Clock::now();
  while (Clock::now() < limit) {
    uint8_t b = 0;
    const Status s = link.ReadByte(b, LeftMs(std::min(quiet_until, limit)));
    if (s != Status::kOk) return;
    quiet_until = Clock::now() + kPcQuiet;
    // A sender that flushes its input before each retry may have lost the first CANs.
    if (b != control::kCan && b != control::kBs &&
        Clock::now() - last_cancel > std::chrono::seconds(1)) {
      if (link.SendBytes("\x18\x18") != Status::kOk) return;
      last_cancel = Clock::now();
    }
  }
}

void Fail(DeviceLink& link, TransferOutcome& outcome, TransferEnd end, std::string message) {
  outcome.end = end;
  outcome.message = std::move(message);
  if (end != TransferEnd::kCancelledByPc && end != TransferEnd::kLineError) CancelAndDrain(link);
  if (end == TransferEnd::kCancelledByPc) {
    // The PC's cancel sequence ends with eight BSs: let them go by.
    uint8_t b = 0;
    while (link.ReadByte(b, 500) == Status::kOk) {
    }
  }
}

}  // namespace torbel::client::ymodem
