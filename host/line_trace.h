// SPDX-License-Identifier: GPL-3.0-or-later
// A timestamped record of every byte on the serial line, both directions, for debugging a
// device. It begins with a legend; then consecutive bytes of one direction make one line of up to
// 16 bytes, in hex and as text, stamped with the time of its first byte. A change of direction,
// a pause of more than 100 ms and every event (open, speed, close, lost) end a line.
//   # seconds  PC> to the device, PC< from the device, ---- event  bytes in hex  |as text|
//       12.345678 PC>   05 4C 4E 4F 54 45 53 0D                           |.LNOTES.|
//       12.350000 ---- speed 38400
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace torbel::host {

enum class Direction { kToDevice, kFromDevice };

// The first line of every trace.
extern const char kTraceLegend[];

// Formats one trace line (without the line feed) for at most 16 bytes.
std::string FormatTraceLine(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n);

class LineTrace {
 public:
  static constexpr size_t kBytesPerLine = 16;
  static constexpr uint64_t kPauseNs = 100000000;  // a longer pause between bytes ends a line

  // Appends to the file at `path` and writes the legend; a trace that cannot be opened is off
  // (is_open() false, error() the reason).
  explicit LineTrace(const char* path);
  ~LineTrace();
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  bool is_open() const { return file_ != nullptr; }
  int error() const { return error_; }
  void Record(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n);
  // Ends the line being gathered and writes a note line ("open /dev/ttyS0 19200", "lost", ...).
  void Note(uint64_t ns, const std::string& text);
  // Writes the line being gathered once its pause has passed, and puts what is buffered into
  // the file at most every 200 ms; `force` does both at once.
  void Flush(uint64_t ns, bool force = false);
  // When Flush next has something to do, or UINT64_MAX.
  uint64_t Deadline() const;

 private:
  void EndLine();

  FILE* file_ = nullptr;
  int error_ = 0;
  uint64_t flushed_at_ = 0;
  bool dirty_ = false;
  // The line being gathered.
  Direction direction_ = Direction::kToDevice;
  uint64_t first_ns_ = 0;
  uint64_t last_ns_ = 0;
  uint8_t bytes_[kBytesPerLine] = {};
  size_t count_ = 0;
};

}  // namespace torbel::host
