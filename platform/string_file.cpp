// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/string_file.h"

#include <algorithm>
#include <cstring>

namespace torbel::platform {

// Serves reads and writes from one string through a single position, which both advance by the
// count they return; a read at or past the end returns 0.
long StringFile::Read(uint8_t* buffer, size_t n) {
  if (position_ >= bytes_.size()) return 0;
  const size_t count = std::min(n, static_cast<size_t>(bytes_.size() - position_));
  std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  return static_cast<long>(count);
}

long StringFile::Write(const uint8_t* buffer, size_t n) {
  // Grows the string only when the write reaches past its end: with 3 bytes held, position 5 and n
  // 2 it becomes 7 long, bytes 3 and 4 zero.
  if (bytes_.size() < position_ + n) bytes_.resize(position_ + n, '\0');
  std::memcpy(bytes_.data() + position_, buffer, n);
  position_ += n;
  return static_cast<long>(n);
}

bool StringFile::Seek(uint64_t position) {
  position_ = position;
  return true;
}

bool StringFile::SeekEnd() {
  position_ = bytes_.size();
  return true;
}

bool StringFile::SetLength(uint64_t length) {
  bytes_.resize(length, '\0');
  return true;
}

}  // namespace torbel::platform
