// SPDX-License-Identifier: GPL-3.0-or-later
// An open host file as a DOS handle: buffered like a C stream, its time set at Close, its write
// failures on a write-protected drive or a failing disk reported as critical errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/dos/dos_time.h"
#include "host/dos/host_errors.h"
#include "host/dos/host_fs.h"
#include "platform/dos.h"

namespace torbel::host::dos {

struct FileAccess {
  bool writable = false;         // opened for writing
  bool write_protected = false;  // on a read-only drive: every write is a critical error 0
};

class LinuxFile : public platform::File {
 public:
  LinuxFile(Fd fd, FileAccess access, std::shared_ptr<CriticalReporter> reporter);
  ~LinuxFile() override;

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

  // At Close the data reach the disk before the descriptor is closed, and the folder open as
  // `folder` is synced after, so that the file's entry is durable too.
  void SyncAtClose(Fd folder) { folder_ = std::move(folder); }
  // Keeps another descriptor (a file this one replaces, held in use, or a mark) open until
  // Close, after the file's own.
  void HoldUntilClose(Fd other) {
    if (other.valid()) held_.push_back(std::move(other));
  }

 private:
  static constexpr size_t kBufferSize = 16384;

  bool CanWrite();
  bool Fill();
  bool WriteOut(const uint8_t* data, size_t n, uint64_t at);
  void DropBuffer();
  bool ApplyTime();

  Fd fd_;
  FileAccess access_;
  std::shared_ptr<CriticalReporter> reporter_;
  std::vector<uint8_t> buffer_;
  uint64_t buffer_at_ = 0;  // file position of buffer_[0]
  size_t filled_ = 0;       // bytes of buffer_ in use
  bool dirty_ = false;      // buffer_ holds bytes not yet written
  uint64_t position_ = 0;
  bool write_failed_ = false;
  std::optional<time_t> pending_time_;
  Fd folder_;
  std::vector<Fd> held_;
};

}  // namespace torbel::host::dos
