// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/local_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "client/interrupt.h"
#include "net/fd.h"

namespace torbel::client {

namespace {

std::string Reason(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

// Reads to the end straight into `data`, which has room for `expected` bytes (a regular file's
// size) and one more from the start: a file of many MiB is read once into its place, not copied
// from a buffer and moved each time it outgrows its string.
bool ReadAll(int fd, std::string& data, size_t expected) {
  data.resize(std::max<size_t>(expected + 1, 65536));
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    const ssize_t n = read(fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      data.resize(used);
      return n == 0;
    }
    used += static_cast<size_t>(n);
  }
}

// Opens `path` for reading and takes its status into `st`; an invalid Fd with the reason in
// `error` when it cannot be opened or is anything but a regular file.
net::Fd OpenRegular(const std::string& path, struct stat& st, std::string& error) {
  net::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  bool ok = fd.valid() && fstat(fd.get(), &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EISDIR;
    ok = false;
  }
  if (ok) return fd;
  error = Reason(path);
  return net::Fd();
}

bool ReadStandardInput(LocalFile& file, std::string& error) {
  file.data.clear();
  file.mtime = std::time(nullptr);
  if (ReadAll(STDIN_FILENO, file.data, 0)) return true;
  error = Reason("standard input");
  return false;
}

}  // namespace

bool ReadLocalFile(const std::string& path, LocalFile& file, std::string& error) {
  if (path == "-") return ReadStandardInput(file, error);
  struct stat st;
  const net::Fd fd = OpenRegular(path, st, error);
  if (!fd.valid()) return false;
  file.data.clear();
  file.mtime = st.st_mtime;
  if (ReadAll(fd.get(), file.data, static_cast<size_t>(st.st_size))) return true;
  error = Reason(path);
  return false;
}

bool FileSource::Open(const std::string& path, std::string& error) {
  path_ = path;
  fd_.Reset();
  struct stat st;
  if (!OpenRegular(path, st, error).valid()) return false;
  size_ = static_cast<uint64_t>(st.st_size);
  mtime_ = st.st_mtime;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

bool FileSource::Reopen(std::string& error) {
  fd_ = net::Fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd_.valid() || fstat(fd_.get(), &st) != 0) {
    error = Reason(path_);
    fd_.Reset();
    return false;
  }
  if (st.st_dev != device_ || st.st_ino != inode_) {
    error = path_ + ": another file took its place after its size was announced";
    fd_.Reset();
    return false;
  }
  return true;
}

bool FileSource::Bytes(uint64_t at, size_t length, std::string_view& bytes, std::string& error) {
  if (at < piece_at_ || at + length > piece_at_ + piece_.size()) {
    // The next piece starts with these bytes and ends at the size announced, however long the
    // file has grown since.
    if (!fd_.valid() && !Reopen(error)) return false;
    piece_.resize(static_cast<size_t>(std::min<uint64_t>(kPiece, size_ - at)));
    piece_at_ = at;
    size_t got = 0;
    while (got < piece_.size()) {
      const ssize_t n =
          pread(fd_.get(), piece_.data() + got, piece_.size() - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? Reason(path_)
                      : path_ + ": the file ended at " + std::to_string(at + got) + " of the " +
                            std::to_string(size_) + " bytes announced (it was cut while sent)";
        piece_.clear();
        return false;
      }
      got += static_cast<size_t>(n);
    }
  }
  bytes = std::string_view(piece_).substr(static_cast<size_t>(at - piece_at_), length);
  return true;
}

void FileSource::Close() {
  fd_.Reset();
  std::string().swap(piece_);
  piece_at_ = 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool MakeFolders(const std::string& path, std::string& error) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = Reason(part);
      return false;
    }
    if (at == std::string::npos) break;
  }
  if (IsDirectory(path)) return true;
  errno = ENOTDIR;
  error = Reason(path);
  return false;
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

void KeepStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: the ones below it are open by now.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
}

bool IsReadable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

PartFile::~PartFile() {
  Drop();
}

void PartFile::Drop() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
  fd_ = -1;
  temp_.clear();
}

bool Replaces(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

bool PartFile::Create(const std::string& path, std::string& error) {
  Drop();
  through_ = false;
  path_ = path;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      error = Reason(path);
      return false;
    }
    // A device or a FIFO (also behind a link: /dev/stdout) takes the bytes as they come;
    // renaming over it would replace it.
    fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      error = Reason(path);
      return false;
    }
    through_ = true;
    written_ = 0;
    return true;
  }
  // Renaming over a link would replace the link and leave the file it leads to as it was.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      error = Reason(path + " (a symbolic link)");
      return false;
    }
    path_ = real;
    free(real);
  }
  std::string pattern = path_ + ".part-XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error = Reason(path);
    return false;
  }
  temp_ = pattern;
  written_ = 0;
  return true;
}

bool PartFile::Write(std::string_view bytes, std::string& error) {
  if (!WriteAll(fd_, bytes)) {
    error = Reason(path_);
    return false;
  }
  written_ += bytes.size();
  return true;
}

bool PartFile::Commit(std::optional<uint64_t> size, std::optional<std::time_t> mtime,
                      std::string& error) {
  if (through_) {
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!closed) error = Reason(path_);
    return closed;
  }
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd_, 0666 & ~mask) == 0;
  if (ok && size) ok = ftruncate(fd_, static_cast<off_t>(*size)) == 0;
  if (ok && mtime) {
    const timespec times[2] = {{0, UTIME_OMIT}, {*mtime, 0}};
    ok = futimens(fd_, times) == 0;
  }
  if (ok)
    ok = close(fd_) == 0;
  else
    close(fd_);
  fd_ = -1;
  if (ok) ok = rename(temp_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    error = Reason(path_);
    Drop();
    return false;
  }
  temp_.clear();
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  for (;;) {
    const torbel::net::WriteResult w = torbel::net::WriteUntilDone(fd, bytes.data(), bytes.size());
    bytes.remove_prefix(w.written);
    if (bytes.empty()) return true;
    if (w.error.error != EAGAIN) return false;
    pollfd p = {fd, POLLOUT, 0};
    if (WaitReady(&p, 1, -1) < 0 && InterruptPending()) return false;
  }
}

long WriteSome(int fd, std::string_view bytes) {
  pollfd p = {fd, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) return 0;
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    // On a pipe or socket: the reader has gone.
    errno = EPIPE;
    return -1;
  }
  // A pipe that polls writable takes 4096 bytes without blocking.
  const size_t n = bytes.size() < 4096 ? bytes.size() : 4096;
  const ssize_t w = write(fd, bytes.data(), n);
  if (w < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
  return static_cast<long>(w);
}

Ready WaitForLineOrOutput(int line_fd, int output_fd, int timeout_ms) {
  pollfd p[2] = {{line_fd, POLLIN, 0}, {output_fd, POLLOUT, 0}};
  const int n = WaitReady(p, output_fd >= 0 ? 2 : 1, timeout_ms);
  Ready ready;
  if (n <= 0) return ready;
  ready.line = p[0].revents != 0;
  ready.output = output_fd >= 0 && p[1].revents != 0;
  return ready;
}

}  // namespace torbel::client
