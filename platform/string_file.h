// SPDX-License-Identifier: GPL-3.0-or-later
// A file held in memory, for output that the system keeps off the drives: reading, writing and
// seeking as on a disk file, no time stamps.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace torbel::platform {

class StringFile : public File {
 public:
  explicit StringFile(std::string bytes = {}) : bytes_(std::move(bytes)) {}

  long Read(uint8_t* buffer, size_t n) override;
  long Write(const uint8_t* buffer, size_t n) override;
  bool Flush() override { return true; }
  uint64_t Tell() override { return position_; }
  bool Seek(uint64_t position) override;
  bool SeekEnd() override;
  bool SetLength(uint64_t length) override;
  bool GetTime(uint16_t&, uint16_t&) override { return false; }
  bool SetTime(uint16_t, uint16_t) override { return false; }
  bool Close() override { return true; }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  uint64_t position_ = 0;
};

}  // namespace torbel::platform
