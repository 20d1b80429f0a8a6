// SPDX-License-Identifier: GPL-3.0-or-later
#include <errno.h>

#include <chrono>

#include "client/clock.h"
#include "client/interrupt.h"
#include "client/local_file.h"
#include "client/raw_stream.h"
#include "client/shown_text.h"

namespace torbel::client {

namespace {

constexpr uint8_t kLf = 0x0A;

class StreamIn {
 public:
  StreamIn(DeviceLink& link, int output_fd, const StreamInOptions& options, StreamInReport& report)
      : link_(link), out_(output_fd), options_(options), report_(report) {}

  Status Run(Progress& progress);

 private:
  Status TakeAvailable();
  void Keep(uint8_t b);
  Status Regulate();
  Status Abandon();
  Status Interrupted();
  int WaitMs() const;

  DeviceLink& link_;
  int out_;
  const StreamInOptions& options_;
  StreamInReport& report_;
  std::string pending_;  // received, not written yet
  std::optional<uint8_t> held_;
  bool ended_ = false;
  bool paused_ = false;
  bool cr_held_ = false;  // text: a CR waiting for its LF
  Clock::time_point last_ = Clock::now();
};

void StreamIn::Keep(uint8_t b) {
  if (!options_.text) {
    pending_.push_back(static_cast<char>(b));
    return;
  }
  const size_t before = pending_.size();
  // A CR is the line's end only with its LF.
  const bool after_cr = cr_held_;
  cr_held_ = b == byte::kCr;
  if (after_cr && b != kLf) AppendShown(pending_, byte::kCr);
  if (b == kLf) {
    pending_.push_back('\n');
  } else if (b != byte::kCr) {
    AppendShown(pending_, b);
  }
  // What the listing ends with tells a failed DIR ("File not found").
  constexpr size_t kTail = 256;
  report_.tail.append(pending_, before, std::string::npos);
  if (report_.tail.size() > 2 * kTail) report_.tail.erase(0, report_.tail.size() - kTail);
}

Status StreamIn::TakeAvailable() {
  for (;;) {
    uint8_t b = 0;
    const Status s = link_.ReadByte(b, 0);
    if (s == Status::kTimedOut) return Status::kOk;
    if (s != Status::kOk) return s;
    last_ = Clock::now();
    if (b == byte::kCtrlZ) {
      ended_ = true;
      if (cr_held_) AppendShown(pending_, byte::kCr);
      cr_held_ = false;
      return Status::kOk;
    }
    // The first byte waits for the second: alone, it may be a result byte instead of data.
    if (++report_.bytes == 1) {
      held_ = b;
      continue;
    }
    if (held_) Keep(*held_);
    held_.reset();
    Keep(b);
  }
}

Status StreamIn::Regulate() {
  if (!paused_ && pending_.size() > options_.high_water) {
    paused_ = true;
    ++report_.pauses;
    return link_.SendBytes(std::string_view("\x13", 1));
  }
  if (paused_ && (pending_.size() < options_.low_water || ended_)) {
    paused_ = false;
    return link_.SendBytes(std::string_view("\x11", 1));
  }
  return Status::kOk;
}

Status StreamIn::Abandon() {
  report_.output_failed = true;
  pending_.clear();
  Status s =
      link_.SendBytes(paused_ ? std::string_view("\x1A", 1) : std::string_view("\x13\x1A", 2));
  paused_ = false;
  // What was in flight, up to the server's own Ctrl-Z.
  while (s == Status::kOk && !ended_) {
    uint8_t b = 0;
    s = link_.ReadByte(b, options_.idle_ms);
    ended_ = s == Status::kOk && b == byte::kCtrlZ;
  }
  return s;
}

// Ctrl-C: XOFF holds the server, Ctrl-Z in the pause makes it give the stream up and end it with
// its own Ctrl-Z, which is waited for so that nothing of the stream is left on the line.
Status StreamIn::Interrupted() {
  AcknowledgeInterrupt();
  pending_.clear();
  if (ended_) return Status::kInterrupted;
  Status s =
      link_.SendBytes(paused_ ? std::string_view("\x1A", 1) : std::string_view("\x13\x1A", 2));
  while (s == Status::kOk && !ended_) {
    uint8_t b = 0;
    s = link_.ReadByte(b, options_.idle_ms);
    ended_ = s == Status::kOk && b == byte::kCtrlZ;
  }
  return Status::kInterrupted;
}

int StreamIn::WaitMs() const {
  if (paused_) return -1;  // the server is held; only the output can move things on
  const int limit = report_.bytes == 0   ? options_.first_byte_ms
                    : report_.bytes == 1 ? options_.alone_ms
                                         : options_.idle_ms;
  return LeftMs(last_ + std::chrono::milliseconds(limit));
}

Status StreamIn::Run(Progress& progress) {
  for (;;) {
    Status s = TakeAvailable();
    if (s == Status::kOk) s = Regulate();
    if (s == Status::kInterrupted) return Interrupted();
    if (s != Status::kOk) return s;
    progress.Update(report_.bytes);
    if (ended_) {
      if (held_) report_.only = held_;
      if (!WriteAll(out_, pending_)) {
        if (InterruptPending()) return Interrupted();
        report_.output_failed = true;
        report_.output_closed = errno == EPIPE;
      }
      return Status::kOk;
    }
    const int wait = WaitMs();
    if (wait == 0) {
      if (report_.bytes != 1) return Status::kTimedOut;
      report_.alone = held_;
      return Status::kOk;
    }
    const Ready ready = WaitForLineOrOutput(link_.port().fd(), pending_.empty() ? -1 : out_, wait);
    if (ready.output) {
      const long n = WriteSome(out_, pending_);
      if (n < 0) {
        report_.output_closed = errno == EPIPE;
        return Abandon();
      }
      pending_.erase(0, static_cast<size_t>(n));
    }
  }
}

}  // namespace

Status ReceiveStream(DeviceLink& link, int output_fd, const StreamInOptions& options,
                     Progress& progress, StreamInReport& report) {
  report = StreamInReport{};
  StreamIn stream(link, output_fd, options, report);
  return stream.Run(progress);
}

}  // namespace torbel::client
