// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>

#include "client/clock.h"
#include "client/raw_stream.h"

namespace torbel::client {

namespace {

// A few bytes at a time keep the server's reaction to our data within its ring's margin: it
// sends XOFF with 32 bytes of its ring still free.
constexpr size_t kChunk = 16;

class StreamOut {
 public:
  StreamOut(DeviceLink& link, unsigned baud, int hold_ms, StreamOutReport& report)
      : link_(link),
        character_(std::chrono::microseconds(11 * 1000000 / baud)),
        hold_ms_(hold_ms),
        report_(report) {}

  Status Run(std::string_view data, Progress& progress);

 private:
  Status Listen(Clock::time_point until);
  Status Hold();

  DeviceLink& link_;
  Clock::duration character_;
  int hold_ms_;
  StreamOutReport& report_;
};

// Takes what the server sent until `until`: XOFF holds the stream, any other byte but XON ends it.
Status StreamOut::Listen(Clock::time_point until) {
  for (;;) {
    uint8_t b = 0;
    const Status s = link_.ReadByte(b, LeftMs(until));
    if (s == Status::kTimedOut) return Status::kOk;
    if (s != Status::kOk) return s;
    if (b == byte::kXoff) {
      const Status h = Hold();
      if (h != Status::kOk || report_.reply) return h;
    } else if (b != byte::kXon) {
      report_.reply = b;
      return Status::kOk;
    }
    if (Clock::now() >= until) return Status::kOk;
  }
}

Status StreamOut::Hold() {
  const auto give_up = Clock::now() + std::chrono::milliseconds(hold_ms_);
  for (;;) {
    uint8_t b = 0;
    const Status s = link_.ReadByte(b, LeftMs(give_up));
    if (s != Status::kOk) return s;
    if (b == byte::kXon) return Status::kOk;
    if (b != byte::kXoff) {
      report_.reply = b;
      return Status::kOk;
    }
  }
}

Status StreamOut::Run(std::string_view data, Progress& progress) {
  auto next = Clock::now();
  for (size_t at = 0; at < data.size();) {
    const Status s = Listen(next);
    if (s != Status::kOk || report_.reply) return s;
    const std::string_view chunk = data.substr(at, kChunk);
    const Status w = link_.SendBytes(chunk);
    if (w != Status::kOk) return w;
    at += chunk.size();
    report_.sent = at;
    progress.Update(at);
    // After a pause the schedule starts again from now rather than catching up in a burst.
    next = std::max(next, Clock::now() - character_) + character_ * chunk.size();
  }
  const Status s = Listen(next);
  if (s != Status::kOk || report_.reply) return s;
  return link_.SendBytes(std::string_view("\x1A", 1));
}

}  // namespace

Status SendStream(DeviceLink& link, std::string_view data, unsigned baud, int hold_ms,
                  Progress& progress, StreamOutReport& report) {
  report = StreamOutReport{};
  StreamOut stream(link, baud, hold_ms, report);
  return stream.Run(data, progress);
}

}  // namespace torbel::client
