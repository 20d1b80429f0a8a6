// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/text_stream.h"

namespace torbel::platform {

namespace {
// Translates between DOS text and the raw bytes of a File, reading through a 512-byte buffer. Fill
// and Write seek to position_ first, so they do not depend on where the File was left. Writing and
// seeking empty the buffer, so that a later Fill cannot serve stale bytes.
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
}  // namespace

bool TextStream::Fill() {
  if (at_end_) return false;
  if (begin_ < end_) return true;
  if (!file_.Seek(position_)) return false;
  long n = file_.Read(buffer_, sizeof buffer_);
  if (n <= 0) {
    at_end_ = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

bool TextStream::ReadLine(std::string& line, size_t limit) {
  line.clear();
  while (line.size() < limit && Fill()) {
    uint8_t c = buffer_[begin_];
    // Ctrl-Z is not consumed: position_ stays on it, so a Write that follows replaces it.
    if (c == kCtrlZ) {
      at_end_ = true;
      break;
    }
    ++begin_;
    // Dropped CRs count here too: "AB" CR LF gives a line of 3 characters but moves the position
    // by 4.
    ++position_;
    if (c == kCr) continue;
    line.push_back(static_cast<char>(c));
    if (c == kLf) break;
  }
  return !line.empty();
}

bool TextStream::Write(std::string_view text) {
  begin_ = end_ = 0;
  if (!file_.Seek(position_)) return false;
  std::string raw;
  raw.reserve(text.size() + 8);
  for (char c : text) {
    if (static_cast<uint8_t>(c) == kLf) raw.push_back(static_cast<char>(kCr));
    raw.push_back(c);
  }
  long n = file_.Write(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  if (n > 0) position_ += static_cast<uint64_t>(n);
  return n == static_cast<long>(raw.size());
}

bool TextStream::Seek(uint64_t position) {
  begin_ = end_ = 0;
  at_end_ = false;
  position_ = position;
  return file_.Seek(position);
}

bool TextStream::SeekEnd() {
  begin_ = end_ = 0;
  at_end_ = false;
  if (!file_.SeekEnd()) return false;
  position_ = file_.Tell();
  return true;
}

}  // namespace torbel::platform
