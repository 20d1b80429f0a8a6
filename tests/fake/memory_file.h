// SPDX-License-Identifier: GPL-3.0-or-later
// A file in memory for the fake DOS services: its content, time and attributes outlive the
// handles, and switches make a handle's writes, cut or close fail as a disk's would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos.h"

namespace torbel::fake {

// What a file keeps between handles.
struct StoredFile {
  std::string data;
  uint16_t date = 0;
  uint16_t time = 0;
  uint8_t attributes = 0;
  // When set, the length the file reports to searches and SeekEnd: a stand-in for a file too
  // large to hold in memory.
  uint64_t apparent_size = 0;
  int closes = 0;  // handles closed so far

  uint64_t Length() const { return apparent_size != 0 ? apparent_size : data.size(); }
};

// The failures of the handles that a fake DOS opens; the DOS owns them and a test may change
// them while a file is open.
struct FileFaults {
  long write_limit = -1;  // bytes one handle accepts in all; -1: no limit
  // Writes past the limit seem to succeed and fail at Flush and Close, as a buffered stream's.
  bool buffered_writes = false;
  bool fail_writes = false;  // every write is refused, and Flush and Close fail
  bool fail_set_length = false;
  bool fail_close = false;  // closing a handle open for writing fails
};

// One handle on a stored file. A closed handle refuses every call but Close and Tell. A time
// set takes effect at Close, as DOS does it; destroying the handle closes it.
class MemoryFile : public platform::File {
 public:
  MemoryFile(std::shared_ptr<StoredFile> file, const FileFaults& faults, bool writable = true)
      : file_(std::move(file)), faults_(faults), writable_(writable) {}
  ~MemoryFile() override { Close(); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  long Read(uint8_t* buffer, size_t n) override;
  long Write(const uint8_t* buffer, size_t n) override;
  bool Flush() override;
  uint64_t Tell() override { return position_; }
  bool Seek(uint64_t position) override;
  bool SeekEnd() override;
  bool SetLength(uint64_t length) override;
  bool GetTime(uint16_t& date, uint16_t& time) override;
  bool SetTime(uint16_t date, uint16_t time) override;
  bool Close() override;

 private:
  std::shared_ptr<StoredFile> file_;
  const FileFaults& faults_;
  bool writable_;
  uint64_t position_ = 0;
  long written_ = 0;
  bool closed_ = false;
  bool lost_ = false;  // buffered bytes that the write limit refused
  bool time_pending_ = false;
  uint16_t date_ = 0;
  uint16_t time_ = 0;
};

}  // namespace torbel::fake
