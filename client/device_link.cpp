// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/device_link.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "client/clock.h"

namespace torbel::client {

namespace {}  // namespace

// Carries out the request protocol over the port, reading through pending_, where the bytes before
// taken_ are used up. ReadByte and ReadAvailable take from that buffer and call Fill only when
// nothing is unread. Both queries begin with Enquire, which clears the line and waits for ACK,
// then send their request and read one byte. Fill and SendBytes also maintain wait_first_, which
// goes along with the next port read.
Status DeviceLink::Fill(int timeout_ms) {
  uint8_t buffer[4096];
  size_t got = 0;
  const Status s = port_->ReadSome(buffer, sizeof buffer, timeout_ms, got, wait_first_);
  if (s == Status::kTimedOut) wait_first_ = true;
  // A failed read leaves pending_ and taken_ as they were.
  if (s != Status::kOk) return s;
  wait_first_ = false;
  // The bytes already read go once per read from the port, not once per byte taken.
  pending_.erase(0, taken_);
  taken_ = 0;
  pending_.append(reinterpret_cast<const char*>(buffer), got);
  return s;
}

Status DeviceLink::ReadByte(uint8_t& out, int timeout_ms) {
  if (!HasPending()) {
    const Status s = Fill(timeout_ms);
    if (s != Status::kOk) return s;
  }
  out = static_cast<uint8_t>(pending_[taken_++]);
  return Status::kOk;
}

Status DeviceLink::ReadAvailable(uint8_t* out, size_t room, int timeout_ms, size_t& got) {
  got = 0;
  if (!HasPending()) {
    const Status s = Fill(timeout_ms);
    if (s != Status::kOk) return s;
  }
  // This can be less than room even when more is on its way, so a caller that needs a full count
  // must loop, as ReadBlock does.
  got = std::min(room, pending_.size() - taken_);
  std::memcpy(out, pending_.data() + taken_, got);
  taken_ += got;
  return Status::kOk;
}

void DeviceLink::DropReceived() {
  // Each pass empties the buffer that the last Fill refilled. A port error ends the loop like a
  // silent line and is not reported.
  do {
    pending_.clear();
    taken_ = 0;
  } while (Fill(0) == Status::kOk);
}

Status DeviceLink::SendBytes(std::string_view bytes) {
  if (!HasPending()) wait_first_ = true;
  return port_->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                      kWriteTimeoutMs);
}

Status DeviceLink::DiscardStale(int quiet_ms, int limit_ms, size_t* dropped) {
  size_t count = pending_.size() - taken_;
  pending_.clear();
  taken_ = 0;
  const int64_t limit = NowMs() + limit_ms;
  Status s = Status::kOk;
  while (s == Status::kOk) {
    // Tested before each read, so a sender that never pauses ends in kBusy instead of holding the
    // loop.
    if (NowMs() >= limit) {
      s = Status::kBusy;
      break;
    }
    s = Fill(std::min(quiet_ms, LeftMs(limit)));
    // The buffer was emptied before Fill, so its size is just what this read brought, and 0 after
    // a failed one.
    count += pending_.size();
    pending_.clear();
    taken_ = 0;
  }
  if (dropped != nullptr) *dropped = count;
  // Silence is the goal here, so the time-out that ends the loop counts as success.
  return s == Status::kTimedOut ? Status::kOk : s;
}

Status DeviceLink::Enquire(int timeout_ms) {
  // Whatever an interrupted or late exchange left on the line would be read as this request's
  // reply.
  Status s = DiscardStale(kQuietMs, kQuietLimitMs);
  if (s != Status::kOk) return s;
  s = SendBytes(std::string_view("\x05", 1));
  if (s != Status::kOk) return s;
  // One deadline for the whole wait: dropped bytes do not extend it.
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    uint8_t b = 0;
    const Status r = ReadByte(b, LeftMs(deadline));
    if (r == Status::kTimedOut) return Status::kNoAck;
    if (r != Status::kOk) return r;
    if (b == byte::kAck) return Status::kOk;
    if (std::string_view("C\x15\x01\x02\x04").find(static_cast<char>(b)) !=
        std::string_view::npos) {
      return Status::kInTransfer;
    }
  }
}

Status DeviceLink::SendLetter(char letter) {
  return SendBytes(std::string_view(&letter, 1));
}

Status DeviceLink::SendCommand(char letter, std::string_view argument) {
  std::string request(1, letter);
  request.append(argument);
  request.push_back(static_cast<char>(byte::kCr));
  return SendBytes(request);
}

Status DeviceLink::ReadResult(std::optional<uint8_t>& result, int quiet_ms) {
  uint8_t b = 0;
  const Status s = ReadByte(b, quiet_ms);
  // Cleared on each path, so a result from an earlier call cannot pass for this one's.
  result.reset();
  if (s == Status::kTimedOut) return Status::kOk;
  if (s == Status::kOk) result = b;
  return s;
}

Status DeviceLink::ReadStream(std::string& data, const StreamOptions& options,
                              StreamReport* report) {
  StreamReport seen;
  // Doubles as the pause flag: 0 while the stream runs, else the time at which XON is due.
  int64_t resume_at = 0;
  for (;;) {
    const bool paused = resume_at != 0;
    uint8_t b = 0;
    const Status s = ReadByte(b, paused ? LeftMs(resume_at) : options.timeout_ms);
    // During a pause a time-out means that XON is due, not that the stream failed. The clock is
    // checked as well, because bytes still in flight could otherwise put XON off.
    if (paused && (s == Status::kTimedOut || NowMs() >= resume_at)) {
      const Status x = SendBytes(std::string_view("\x11", 1));  // XON
      if (x != Status::kOk) return x;
      resume_at = 0;
      // Without a time-out a byte was read in this pass, and it must still be stored or recognized
      // as the end.
      if (s == Status::kTimedOut) continue;
    }
    if (s != Status::kOk) return s;
    if (b == byte::kCtrlZ) {
      // The stream ended while paused: the server must not be left holding its output.
      const Status x = resume_at != 0 ? SendBytes(std::string_view("\x11", 1)) : Status::kOk;
      if (x != Status::kOk) return x;
      break;
    }
    data.push_back(static_cast<char>(b));
    if (paused) ++seen.after_xoff;
    // seen.paused stays set after XON, so a stream is paused once at most. With pause_after 1000,
    // XOFF goes out after the 1000th byte is stored.
    if (!seen.paused && options.pause_after != 0 && data.size() >= options.pause_after) {
      const Status x = SendBytes(std::string_view("\x13", 1));  // XOFF
      if (x != Status::kOk) return x;
      seen.paused = true;
      resume_at = NowMs() + options.pause_ms;
    }
  }
  if (report != nullptr) *report = seen;
  return Status::kOk;
}

Status DeviceLink::SendStream(std::string_view data) {
  // A Ctrl-Z in the data would end the stream early for the receiver, so it is refused before the
  // first byte goes out.
  if (data.find(static_cast<char>(byte::kCtrlZ)) != std::string_view::npos) {
    return Status::kBadArgument;
  }
  const Status s = SendBytes(data);
  if (s != Status::kOk) return s;
  return SendBytes(std::string_view("\x1A", 1));
}

// Each step runs only if the one before succeeded, and the first failure is returned. The ACK and
// the digit each get the full timeout_ms.
Status DeviceLink::QuerySpeed(uint8_t& digit, int timeout_ms) {
  Status s = Enquire(timeout_ms);
  if (s == Status::kOk) s = SendLetter('C');
  if (s == Status::kOk) s = ReadByte(digit, timeout_ms);
  return s;
}

Status DeviceLink::QueryTransferResult(uint8_t& result, int timeout_ms) {
  Status s = Enquire(timeout_ms);
  if (s == Status::kOk) s = SendBytes("YE");
  // The result byte is passed on as it came; kOk says only that one was read, not that the
  // transfer succeeded.
  if (s == Status::kOk) s = ReadByte(result, timeout_ms);
  return s;
}

}  // namespace torbel::client
