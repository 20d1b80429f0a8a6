// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/linux_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/fd.h"

namespace torbel::host::dos {

// Reads and writes a host file through one buffer that serves both directions, with dirty_ telling
// which. While it is dirty, its bytes belong at buffer_at_ and position_ is buffer_at_ plus
// filled_, so reading, seeking and resizing flush first. The host calls take explicit offsets, so
// position_ alone says where the file stands. A time given to SetTime waits until Close, which
// flushes, applies it, syncs if asked and then releases the descriptors.
LinuxFile::LinuxFile(Fd fd, FileAccess access, std::shared_ptr<CriticalReporter> reporter)
    : fd_(std::move(fd)), access_(access), reporter_(std::move(reporter)), buffer_(kBufferSize) {}

// The result of Close is lost here; a caller that must know whether the data were written calls
// Close itself.
LinuxFile::~LinuxFile() {
  Close();
}

// A file not opened for writing is refused silently; a read-only drive also raises the critical
// error.
bool LinuxFile::CanWrite() {
  if (!fd_.valid() || !access_.writable) return false;
  if (access_.write_protected) {
    reporter_->Raise(platform::kCriticalWriteProtected);
    return false;
  }
  return true;
}

// Discards unwritten bytes, so callers flush first or have just written them.
void LinuxFile::DropBuffer() {
  buffer_at_ = position_;
  filled_ = 0;
  dirty_ = false;
}

bool LinuxFile::WriteOut(const uint8_t* data, size_t n, uint64_t at) {
  const torbel::net::WriteResult result = torbel::net::WriteUntilDoneAt(fd_.get(), data, n, at);
  if (result.written == n) return true;
  // The handler is told of the failure; the write's own result is false.
  if (result.error) (void)reporter_->Fail(result.error);
  // Never cleared: from here on Flush returns false, and with it Seek, SetLength and Close.
  write_failed_ = true;
  return false;
}

bool LinuxFile::Flush() {
  if (!fd_.valid()) return false;
  bool ok = true;
  if (dirty_) ok = WriteOut(buffer_.data(), filled_, buffer_at_);
  // Dropped even when the write failed, so the same bytes are not tried again.
  DropBuffer();
  return ok && !write_failed_;
}

bool LinuxFile::Fill() {
  DropBuffer();
  for (;;) {
    const ssize_t n =
        pread(fd_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      (void)reporter_->Fail(SysError::Last("pread"));  // told to the handler; the read fails
      return false;
    }
    // Zero bytes is the end of the file, not a failure; Read stops on the empty buffer.
    filled_ = static_cast<size_t>(n);
    return true;
  }
}

long LinuxFile::Read(uint8_t* buffer, size_t n) {
  if (!fd_.valid()) return -1;
  if (dirty_ && !Flush()) return -1;
  size_t done = 0;
  while (done < n) {
    size_t offset = static_cast<size_t>(position_ - buffer_at_);
    // A position before the buffer makes the subtraction above wrap, hence its own test.
    if (position_ < buffer_at_ || offset >= filled_) {
      // Bytes already copied are returned as a short read; -1 is only for a read that got nothing.
      if (!Fill()) return done > 0 ? static_cast<long>(done) : -1;
      if (filled_ == 0) break;
      offset = 0;
    }
    const size_t take = std::min(n - done, filled_ - offset);
    std::memcpy(buffer + done, buffer_.data() + offset, take);
    done += take;
    position_ += take;
  }
  return static_cast<long>(done);
}

long LinuxFile::Write(const uint8_t* buffer, size_t n) {
  if (!CanWrite()) return 0;
  // The buffer may hold bytes read earlier; written bytes have to start at position_.
  if (!dirty_) DropBuffer();
  size_t done = 0;
  while (done < n) {
    if (filled_ == buffer_.size() && !Flush()) return static_cast<long>(done);
    // Large writes skip the buffer once it is empty. With 100 bytes waiting, a write of 40000
    // first fills the buffer with 16284, flushes it, and sends the other 23716 directly.
    if (filled_ == 0 && n - done >= buffer_.size()) {
      if (!WriteOut(buffer + done, n - done, position_)) return static_cast<long>(done);
      position_ += n - done;
      DropBuffer();
      return static_cast<long>(n);
    }
    const size_t take = std::min(n - done, buffer_.size() - filled_);
    std::memcpy(buffer_.data() + filled_, buffer + done, take);
    filled_ += take;
    dirty_ = true;
    done += take;
    position_ += take;
  }
  return static_cast<long>(done);
}

bool LinuxFile::Seek(uint64_t position) {
  if (!fd_.valid() || !Flush()) return false;
  position_ = position;
  // Flush left buffer_at_ at the old position, so it is set again for the new one.
  DropBuffer();
  return true;
}

// Flushing first lets st_size count the bytes that were still in the buffer.
bool LinuxFile::SeekEnd() {
  if (!fd_.valid() || !Flush()) return false;
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) return false;
  position_ = static_cast<uint64_t>(st.st_size);
  DropBuffer();
  return true;
}

bool LinuxFile::SetLength(uint64_t length) {
  // Bytes still buffered would otherwise be written after the cut and could lengthen the file
  // again.
  if (!CanWrite() || !Flush()) return false;
  if (ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) {
    (void)reporter_->Fail(SysError::Last("ftruncate"));  // told to the handler; the call fails
    return false;
  }
  return true;
}

bool LinuxFile::GetTime(uint16_t& date, uint16_t& time) {
  if (!fd_.valid()) return false;
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) return false;
  // A time that has been set but not yet applied is already the one reported.
  const DosStamp stamp = ToDosStamp(pending_time_ ? *pending_time_ : st.st_mtime);
  date = stamp.date;
  time = stamp.time;
  return true;
}

bool LinuxFile::SetTime(uint16_t date, uint16_t time) {
  if (!fd_.valid()) return false;
  time_t seconds = 0;
  if (!FromDosStamp(DosStamp{date, time}, seconds)) return false;
  pending_time_ = seconds;
  return true;
}

bool LinuxFile::ApplyTime() {
  if (!pending_time_) return true;
  if (access_.write_protected) {
    reporter_->Raise(platform::kCriticalWriteProtected);
    return false;
  }
  struct timespec times[2] = {};
  // Leaves the access time alone; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = *pending_time_;
  if (futimens(fd_.get(), times) == 0) return true;
  (void)reporter_->Fail(SysError::Last("futimens"));  // told to the handler; the call fails
  return false;
}

bool LinuxFile::Close() {
  if (!fd_.valid()) return true;
  bool ok = Flush();
  // After the flush, because a later write would move the modification time again. Standing left
  // of &&, it runs even when the flush failed.
  ok = ApplyTime() && ok;
  if (folder_.valid()) {
    if (const SysError failure = SyncData(fd_.get())) {
      (void)reporter_->Fail(failure);  // the handler has been told; Close returns false
      ok = false;
    }
  }
  // Once the descriptor is closed, a second Close, such as the destructor's, returns true at once.
  if (const SysError failure = fd_.Close()) {
    (void)reporter_->Fail(failure);  // told to the handler; Close returns false
    ok = false;
  }
  if (folder_.valid()) SyncFolder(folder_.get());
  folder_.Reset();
  held_.clear();
  return ok;
}

}  // namespace torbel::host::dos
