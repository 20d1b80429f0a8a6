// SPDX-License-Identifier: GPL-3.0-or-later
// A timestamped record of every byte on the serial line, both directions, for debugging a
// device. Each open of the file writes a legend and the date and time of day; then
// consecutive bytes of one direction make one line of up to 16 bytes, in hex and as text,
// stamped with the local time of day of its first byte. A change of direction, a pause of more
// than 100 ms and every event (open, speed, close, lost) end a line; a new day gets a line with
// its date.
//   # torbel trace  time of day  PC> to the device, PC< from the device, ---- event  ...
//   # 2026-12-25 10:40:12 +0100 trace opened
//   10:40:12.345678 PC>   05 4C 4E 4F 54 45 53 0D                           |.LNOTES.|
//   10:40:12.350000 ---- speed 38400
// The file is kept below a size: a line that would pass it first moves the file to FILE.1
// (replacing the one there) and begins FILE anew, as log rotation does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "net/sys_error.h"

namespace torbel::host {

using torbel::net::SysError;

enum class Direction { kToDevice, kFromDevice };

// The first line of every trace.
extern const char kTraceLegend[];

// Formats one trace line (without the line feed) for at most 16 bytes; `wall_ns` is the time
// since the epoch, shown as the local time of day.
std::string FormatTraceLine(int64_t wall_ns, Direction direction, const uint8_t* bytes, size_t n);

// The size limit TORBEL_TRACE_MAX gives: bytes, or with k, M or G (1024, 1024^2, 1024^3)
// after the number; 0 for no limit. False for anything else.
[[nodiscard]] bool ParseTraceLimit(const char* text, uint64_t& limit);

class LineTrace {
 public:
  static constexpr size_t kBytesPerLine = 16;
  static constexpr uint64_t kPauseNs = 100000000;  // a longer pause between bytes ends a line
  static constexpr uint64_t kDefaultLimit = 10 * 1024 * 1024;
  static constexpr uint64_t kSmallestLimit = 4096;  // a smaller limit is taken as this

  // Appends to the file at `path`, writes the legend and the date, and keeps the file below
  // `limit` bytes (0: no limit); a trace that cannot be opened is off (is_open() false,
  // error() the reason). The times given to Record and Note are monotonic; `wall_offset_ns`
  // added to them gives the time since the epoch (by default as the clocks stand now).
  explicit LineTrace(const char* path, uint64_t limit = kDefaultLimit,
                     std::optional<int64_t> wall_offset_ns = std::nullopt);
  ~LineTrace();
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // Why the trace is off or ended: the call that failed, or nothing.
  const SysError& error() const { return error_; }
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
  // Writes one line, moving the file to FILE.1 first when the line would pass the limit, and
  // a date line first when the day has changed since the last one.
  void Put(int64_t wall_ns, const std::string& line);
  void Begin(int64_t wall_ns, const char* why);
  // Moves the file to FILE.1 and begins it anew; `why` and FILE.1's name follow the date.
  void Rotate(int64_t wall_ns, const char* why);

  std::string path_;
  FILE* file_ = nullptr;
  SysError error_;
  uint64_t limit_ = 0;
  uint64_t size_ = 0;
  int64_t wall_offset_ns_ = 0;
  int last_day_ = -1;  // days since the epoch, local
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
