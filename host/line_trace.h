// A timestamped record of every byte on the serial line, both directions, for debugging a
// device: one line per chunk of up to 16 bytes, in hex and as text.
//   12.345678 PC>  05 4C 4E 4F 54 45 53 0D                           |.LNOTES.|
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace torbel::host {

enum class Direction { kToDevice, kFromDevice };

// Formats one trace line (without the line feed) for at most 16 bytes.
std::string FormatTraceLine(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n);

class LineTrace {
 public:
  // Appends to the file at `path`; a trace that cannot be opened is off (is_open() false).
  explicit LineTrace(const char* path);
  ~LineTrace();
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  bool is_open() const { return file_ != nullptr; }
  void Record(uint64_t ns, Direction direction, const uint8_t* bytes, size_t n);
  // Writes a note line ("open /dev/ttyS0 19200", "lost", ...).
  void Note(uint64_t ns, const std::string& text);
  // Puts what is buffered into the file, at most every 200 ms unless `now` is forced.
  void Flush(uint64_t ns, bool force = false);

 private:
  FILE* file_ = nullptr;
  uint64_t flushed_at_ = 0;
  bool dirty_ = false;
};

}  // namespace torbel::host
