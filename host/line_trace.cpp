// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/line_trace.h"

#include <errno.h>

#include <algorithm>

namespace torbel::host {

namespace {
constexpr uint64_t kFlushEveryNs = 200000000;
constexpr uint64_t kNever = UINT64_MAX;

std::string Stamp(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%6llu.%06llu", static_cast<unsigned long long>(ns / 1000000000),
                static_cast<unsigned long long>(ns % 1000000000 / 1000));
  return text;
}
}  // namespace

const char kTraceLegend[] =
    "# seconds  PC> to the device, PC< from the device, ---- event  bytes in hex  |as text|";

std::string FormatTraceLine(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n) {
  n = std::min(n, LineTrace::kBytesPerLine);
  std::string line = Stamp(ns) + (direction == Direction::kToDevice ? " PC>  " : " PC<  ");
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

LineTrace::LineTrace(const char* path) {
  if (path == nullptr || *path == '\0') return;
  file_ = std::fopen(path, "a");
  if (file_ == nullptr) {
    error_ = errno;
    return;
  }
  std::fprintf(file_, "%s\n", kTraceLegend);
  std::fflush(file_);
}

LineTrace::~LineTrace() {
  if (file_ == nullptr) return;
  EndLine();
  std::fclose(file_);
}

void LineTrace::Record(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n) {
  if (file_ == nullptr) return;
  for (size_t i = 0; i < n; ++i) {
    if (count_ > 0 && (direction != direction_ || ns - last_ns_ > kPauseNs)) EndLine();
    if (count_ == 0) {
      direction_ = direction;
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
  std::fprintf(file_, "%s\n", FormatTraceLine(first_ns_, direction_, bytes_, count_).c_str());
  count_ = 0;
  dirty_ = true;
}

void LineTrace::Note(uint64_t ns, const std::string& text) {
  if (file_ == nullptr) return;
  EndLine();
  std::fprintf(file_, "%s ---- %s\n", Stamp(ns).c_str(), text.c_str());
  dirty_ = true;
  Flush(ns, true);
}

void LineTrace::Flush(uint64_t ns, bool force) {
  if (file_ == nullptr) return;
  if (count_ > 0 && (force || ns - last_ns_ > kPauseNs)) EndLine();
  if (!dirty_ || (!force && ns - flushed_at_ < kFlushEveryNs)) return;
  std::fflush(file_);
  flushed_at_ = ns;
  dirty_ = false;
}

uint64_t LineTrace::Deadline() const {
  if (file_ == nullptr) return kNever;
  uint64_t due = kNever;
  if (count_ > 0) due = last_ns_ + kPauseNs + 1;
  if (dirty_) due = std::min(due, flushed_at_ + kFlushEveryNs);
  return due;
}

}  // namespace torbel::host
