#include "host/line_trace.h"

#include <algorithm>

namespace torbel::host {

namespace {
constexpr size_t kBytesPerLine = 16;
constexpr uint64_t kFlushEveryNs = 200000000;
}  // namespace

std::string FormatTraceLine(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n) {
  n = std::min(n, kBytesPerLine);
  char head[40];
  std::snprintf(head, sizeof head, "%6llu.%06llu %s ",
                static_cast<unsigned long long>(ns / 1000000000),
                static_cast<unsigned long long>(ns % 1000000000 / 1000),
                direction == Direction::kToDevice ? "PC> " : "PC< ");
  std::string line = head;
  for (size_t i = 0; i < kBytesPerLine; ++i) {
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
  if (path != nullptr && *path != '\0') file_ = std::fopen(path, "a");
}

LineTrace::~LineTrace() {
  if (file_ != nullptr) std::fclose(file_);
}

void LineTrace::Record(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n) {
  if (file_ == nullptr) return;
  for (size_t done = 0; done < n; done += kBytesPerLine) {
    const std::string line = FormatTraceLine(ns, direction, bytes + done, n - done);
    std::fprintf(file_, "%s\n", line.c_str());
  }
  dirty_ = true;
  Flush(ns);
}

void LineTrace::Note(uint64_t ns, const std::string& text) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%6llu.%06llu ---- %s\n", static_cast<unsigned long long>(ns / 1000000000),
               static_cast<unsigned long long>(ns % 1000000000 / 1000), text.c_str());
  dirty_ = true;
  Flush(ns, true);
}

void LineTrace::Flush(uint64_t ns, bool force) {
  if (file_ == nullptr || !dirty_) return;
  if (!force && ns - flushed_at_ < kFlushEveryNs) return;
  std::fflush(file_);
  flushed_at_ = ns;
  dirty_ = false;
}

}  // namespace torbel::host
