// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/line_trace.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "host/monotonic.h"

namespace torbel::host {

namespace {
// Writes a time-stamped text trace of the bytes on a line, with events between them. Record
// gathers bytes into one pending line, EndLine formats it, and Put appends it, starting a new file
// at the size limit and a heading on a new day. Callers pass monotonic times, which a fixed offset
// turns into wall time. Flush must also be called when Deadline falls due, or a quiet line leaves
// its last bytes unwritten. Once file_ is null, Record, Note, Put and Flush do nothing.
constexpr uint64_t kFlushEveryNs = 200000000;
constexpr uint64_t kNever = UINT64_MAX;
constexpr int64_t kNsPerSecond = 1000000000;

// The local calendar time of `wall_ns`, and its microseconds.
struct tm LocalTime(int64_t wall_ns, long& micros) {
  int64_t seconds = wall_ns / kNsPerSecond;
  int64_t rest = wall_ns % kNsPerSecond;
  // Division rounds toward zero, so a time before 1970 needs a borrow: -1 ns becomes second -1 and
  // 999999999 ns.
  if (rest < 0) {
    rest += kNsPerSecond;
    --seconds;
  }
  micros = static_cast<long>(rest / 1000);
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  return local;
}

std::string Stamp(int64_t wall_ns) {
  long micros = 0;
  const struct tm local = LocalTime(wall_ns, micros);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min,
                local.tm_sec, micros);
  return text;
}

// A number for the local day, to see when it changes.
int DayOf(int64_t wall_ns) {
  long micros = 0;
  const struct tm local = LocalTime(wall_ns, micros);
  // tm_yday is at most 365, so a factor of 400 keeps years apart: the last day of 2024 gives
  // 809965, the first of 2025 gives 810000.
  return (local.tm_year + 1900) * 400 + local.tm_yday;
}

std::string DateLine(int64_t wall_ns, const char* what) {
  long micros = 0;
  const struct tm local = LocalTime(wall_ns, micros);
  char text[96];
  strftime(text, sizeof text, "# %Y-%m-%d %H:%M:%S %z ", &local);
  return text + std::string(what);
}

int64_t WallOffsetNow() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t wall = static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
  // Added to a monotonic time this gives wall time. A clock set later does not shift the stamps,
  // since the trace keeps the offset it began with.
  return wall - static_cast<int64_t>(MonotonicNs());
}
}  // namespace

const char kTraceLegend[] =
    "# torbel trace  time of day  PC> to the device, PC< from the device, ---- event  "
    "bytes in hex  |as text|";

std::string FormatTraceLine(int64_t wall_ns, Direction direction, const uint8_t* bytes, size_t n) {
  // Bytes beyond one line's worth are cut off; Record never gathers more than that.
  n = std::min(n, LineTrace::kBytesPerLine);
  std::string line = Stamp(wall_ns) + (direction == Direction::kToDevice ? " PC>  " : " PC<  ");
  // Runs over the full width so that a short line is padded and its text column stays aligned.
  for (size_t i = 0; i < LineTrace::kBytesPerLine; ++i) {
    char hex[4];
    if (i < n) {
      std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
    } else {
      std::snprintf(hex, sizeof hex, "   ");
    }
    line += hex;
  }
  line += "  |";
  for (size_t i = 0; i < n; ++i) {
    line.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
  }
  line += "|";
  return line;
}

bool ParseTraceLimit(const char* text, uint64_t& limit) {
  // strtoull would accept leading blanks and a sign, and turn "-1" into a huge number, so the
  // first character must be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(text, &end, 10);
  if (errno != 0) return false;
  uint64_t unit = 1;
  switch (*end) {
    case '\0':
      break;
    case 'k':
    case 'K':
      unit = 1024;
      ++end;
      break;
    case 'M':
      unit = 1024 * 1024;
      ++end;
      break;
    case 'G':
      unit = 1024 * 1024 * 1024;
      ++end;
      break;
    default:
      return false;
  }
  // Tested before multiplying, so the product cannot overflow: "4k" gives 4096, "17179869184G" is
  // refused, and so is "4kB" for its extra letter. `limit` is left alone on failure.
  if (*end != '\0' || number > UINT64_MAX / unit) return false;
  limit = number * unit;
  return true;
}

LineTrace::LineTrace(const char* path, uint64_t limit, std::optional<int64_t> wall_offset_ns) {
  if (path == nullptr || *path == '\0') return;
  path_ = path;
  // 0 means no limit; other values are raised to at least kSmallestLimit.
  limit_ = limit == 0 ? 0 : std::max(limit, kSmallestLimit);
  wall_offset_ns_ = wall_offset_ns ? *wall_offset_ns : WallOffsetNow();
  file_ = std::fopen(path, "a");
  if (file_ == nullptr) {
    error_ = SysError::Last("fopen");
    return;
  }
  // Only a regular file is moved aside: a trace to /dev/null, a pipe or a terminal has no size.
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) limit_ = 0;
  const long at = std::ftell(file_);
  // ftell gives -1 on a pipe, which counts as empty.
  size_ = at > 0 ? static_cast<uint64_t>(at) : 0;
  const int64_t now = static_cast<int64_t>(MonotonicNs()) + wall_offset_ns_;
  if (limit_ != 0 && size_ >= limit_) {
    Rotate(now, "trace opened; the earlier trace is in ");
  } else {
    Begin(now, "trace opened");
  }
  std::fflush(file_);
}

LineTrace::~LineTrace() {
  if (file_ == nullptr) return;
  EndLine();
  std::fclose(file_);
}

void LineTrace::Begin(int64_t wall_ns, const char* why) {
  Put(wall_ns, kTraceLegend);
  Put(wall_ns, DateLine(wall_ns, why));
}

void LineTrace::Rotate(int64_t wall_ns, const char* why) {
  // Closing first writes out what stdio still holds, so it lands in the old file before the
  // rename.
  std::fclose(file_);
  const std::string previous = path_ + ".1";
  // Where FILE.1 cannot be replaced, the limit still holds: what came before is dropped.
  const SysError not_moved =
      std::rename(path_.c_str(), previous.c_str()) == 0 ? SysError{} : SysError::Last("rename");
  file_ = std::fopen(path_.c_str(), "w");
  size_ = 0;
  if (file_ == nullptr) {
    // The trace ends here: the folder took the old file but no new one.
    error_ = SysError::Last("fopen");
    return;
  }
  Begin(wall_ns, !not_moved ? (why + previous).c_str()
                            : ("trace begun anew; " + previous +
                               " could not take the one before (" + ErrorText(not_moved) + ")")
                                  .c_str());
}

void LineTrace::Put(int64_t wall_ns, const std::string& line) {
  if (file_ == nullptr) return;
  // The 1 is the newline. Lines starting with '#' never rotate: Rotate itself writes such lines
  // through Begin and would otherwise call itself again. They can therefore take the file slightly
  // past the limit.
  if (limit_ != 0 && size_ > 0 && size_ + line.size() + 1 > limit_ && line[0] != '#') {
    Rotate(wall_ns, "trace continued; what came before is in ");
    if (file_ == nullptr) return;
  }
  const int day = DayOf(wall_ns);
  if (line[0] != '#' && last_day_ != -1 && day != last_day_) {
    last_day_ = day;
    // This nested call goes no deeper, because the heading starts with '#'.
    Put(wall_ns, DateLine(wall_ns, "a new day"));
  }
  last_day_ = day;
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  size_ += line.size() + 1;
}

void LineTrace::Record(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n) {
  if (file_ == nullptr) return;
  for (size_t i = 0; i < n; ++i) {
    // A line holds one direction without a long pause. Bytes of one call share `ns`, so only the
    // first of them can follow a pause.
    if (count_ > 0 && (direction != direction_ || ns - last_ns_ > kPauseNs)) EndLine();
    if (count_ == 0) {
      direction_ = direction;
      // The line is stamped with the time of its first byte, while last_ns_ follows the latest
      // one.
      first_ns_ = ns;
    }
    bytes_[count_++] = bytes[i];
    last_ns_ = ns;
    if (count_ == kBytesPerLine) EndLine();
  }
  Flush(ns);
}

void LineTrace::EndLine() {
  if (count_ == 0) return;
  const int64_t wall = static_cast<int64_t>(first_ns_) + wall_offset_ns_;
  Put(wall, FormatTraceLine(wall, direction_, bytes_, count_));
  count_ = 0;
  dirty_ = true;
}

void LineTrace::Note(uint64_t ns, const std::string& text) {
  if (file_ == nullptr) return;
  // Bytes received before the event must stand before it in the file.
  EndLine();
  const int64_t wall = static_cast<int64_t>(ns) + wall_offset_ns_;
  Put(wall, Stamp(wall) + " ---- " + text);
  dirty_ = true;
  // Forced, so that an event reaches the file without waiting for the flush interval.
  Flush(ns, true);
}

void LineTrace::Flush(uint64_t ns, bool force) {
  if (file_ == nullptr) return;
  if (count_ > 0 && (force || ns - last_ns_ > kPauseNs)) EndLine();
  // file_ is tested again because EndLine can rotate the file and fail to open a new one.
  if (file_ == nullptr || !dirty_ || (!force && ns - flushed_at_ < kFlushEveryNs)) return;
  std::fflush(file_);
  flushed_at_ = ns;
  dirty_ = false;
}

uint64_t LineTrace::Deadline() const {
  if (file_ == nullptr) return kNever;
  uint64_t due = kNever;
  // One more than the pause, since Flush ends a line only when the gap exceeds kPauseNs; waking
  // exactly at it would find nothing to do. The flush interval below needs no such addition.
  if (count_ > 0) due = last_ns_ + kPauseNs + 1;
  if (dirty_) due = std::min(due, flushed_at_ + kFlushEveryNs);
  return due;
}

}  // namespace torbel::host
