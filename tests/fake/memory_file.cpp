// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/memory_file.h"

#include <algorithm>
#include <cstring>

namespace torbel::fake {

// Handles on one StoredFile act directly on its shared bytes, each at its own position, so another
// handle sees a write before Flush or Close. Only a time from SetTime waits in the handle until
// Close. Write counts the bytes it stores against the fault limit, and what it loses there
// surfaces in the results of Flush and Close.
long MemoryFile::Read(uint8_t* buffer, size_t n) {
  if (closed_) return -1;
  if (position_ >= file_->data.size()) return 0;
  const size_t count = std::min(n, static_cast<size_t>(file_->data.size() - position_));
  std::memcpy(buffer, file_->data.data() + position_, count);
  position_ += count;
  return static_cast<long>(count);
}

long MemoryFile::Write(const uint8_t* buffer, size_t n) {
  if (closed_ || !writable_ || faults_.fail_writes) return 0;
  size_t count = n;
  if (faults_.write_limit >= 0) {
    // With a limit of 10 and 8 bytes written, a write of 5 stores 2. The max stops a limit lowered
    // below written_ from becoming a huge size_t.
    count = std::min(n, static_cast<size_t>(std::max(0L, faults_.write_limit - written_)));
  }
  if (file_->data.size() < position_ + count) file_->data.resize(position_ + count, '\0');
  std::memcpy(file_->data.data() + position_, buffer, count);
  position_ += count;
  written_ += static_cast<long>(count);
  if (count < n && faults_.buffered_writes) {
    // The caller is told all n bytes went in, though position_ moved by count; lost_ is never
    // cleared, so each later Flush fails.
    lost_ = true;
    return static_cast<long>(n);
  }
  return static_cast<long>(count);
}

bool MemoryFile::Flush() {
  return !closed_ && !lost_ && !faults_.fail_writes;
}

bool MemoryFile::Seek(uint64_t position) {
  if (closed_) return false;
  position_ = position;
  return true;
}

bool MemoryFile::SeekEnd() {
  if (closed_) return false;
  position_ = file_->Length();
  return true;
}

bool MemoryFile::SetLength(uint64_t length) {
  if (closed_ || !writable_ || faults_.fail_set_length) return false;
  file_->data.resize(length, '\0');
  return true;
}

bool MemoryFile::GetTime(uint16_t& date, uint16_t& time) {
  if (closed_) return false;
  date = file_->date;
  time = file_->time;
  return true;
}

bool MemoryFile::SetTime(uint16_t date, uint16_t time) {
  if (closed_) return false;
  time_pending_ = true;
  date_ = date;
  time_ = time;
  return true;
}

bool MemoryFile::Close() {
  // Closing again, as the destructor does, neither counts twice nor repeats a failure.
  if (closed_) return true;
  closed_ = true;
  ++file_->closes;
  if (time_pending_) {
    file_->date = date_;
    file_->time = time_;
  }
  return !lost_ && !faults_.fail_writes && !(writable_ && faults_.fail_close);
}

}  // namespace torbel::fake
