// SPDX-License-Identifier: GPL-3.0-or-later
// The client's own files and descriptors: whole local files read with their times, files
// received under a temporary name and put in place only when complete, and the one wait that
// watches the port and an output together.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "net/fd.h"

namespace torbel::client {

struct LocalFile {
  std::string data;
  std::time_t mtime = 0;
};

// Reads a regular file whole, or standard input for "-"; false with the reason in `error`.
bool ReadLocalFile(const std::string& path, LocalFile& file, std::string& error);

// A regular file sent as it is read, so that a big file never has to fit in memory: opened and
// sized once, then read in pieces of 64 KiB (the blocks inside a piece come from it) and never
// past that size. Between the sizing and the first read the file is not held open, so that a
// batch of any number of files needs one descriptor; it is opened again at its first read, and
// a file that another has taken the place of by then is refused.
class FileSource {
 public:
  // False with the reason in `error`, also for anything but a regular file.
  bool Open(const std::string& path, std::string& error);
  uint64_t size() const { return size_; }
  std::time_t mtime() const { return mtime_; }
  // The `length` bytes from `at` on (within size()); false with the reason in `error` when they
  // cannot be read or the file now ends before them.
  bool Bytes(uint64_t at, size_t length, std::string_view& bytes, std::string& error);
  // Closes the file and gives back the piece.
  void Close();

  static constexpr size_t kPiece = 65536;

 private:
  bool Reopen(std::string& error);

  net::Fd fd_;
  std::string path_;
  uint64_t size_ = 0;
  std::time_t mtime_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string piece_;
  uint64_t piece_at_ = 0;
};

bool IsDirectory(const std::string& path);
// `name` inside `folder`, with one '/' between them however `folder` was typed ("backup/").
std::string PathInFolder(const std::string& folder, const std::string& name);
// True when something (a file, a folder, a dangling link) has that name.
bool PathExists(const std::string& path);
// True when storing a file at `path` would replace one: a regular file or a folder there or at
// the end of a symbolic link, or a link that leads nowhere. A device or a FIFO is written
// through instead, and a name that is free replaces nothing.
bool Replaces(const std::string& path);
// Creates the folder and the folders above it that are missing; false with the reason.
bool MakeFolders(const std::string& path, std::string& error);
bool IsTerminal(int fd);
// Opens /dev/null on each of standard input, output and error that was closed when the client
// started, so that no descriptor it opens later (the port) takes that number: a closed standard
// input then reads as an empty one, and output meant for a closed one goes nowhere.
void KeepStandardDescriptors();
// True when `fd` is open for reading.
bool IsReadable(int fd);

// A file being received: written under a temporary name beside `path` (beside the file a
// symbolic link leads to), which it replaces only on Commit; removed when dropped uncommitted.
// A `path` that is no regular file (a device, a FIFO) is written straight through instead.
class PartFile {
 public:
  PartFile() = default;
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool Create(const std::string& path, std::string& error);
  bool Write(std::string_view bytes, std::string& error);
  // Cuts or extends the file to `size` when given, dates it when `mtime` is given, and renames
  // it over `path`.
  bool Commit(std::optional<uint64_t> size, std::optional<std::time_t> mtime, std::string& error);
  int fd() const { return fd_; }
  uint64_t written() const { return written_; }

 private:
  void Drop();

  int fd_ = -1;
  bool through_ = false;  // writing into the target itself
  std::string path_;
  std::string temp_;
  uint64_t written_ = 0;
};

// Writes everything, waiting for a slow reader; false on an error.
bool WriteAll(int fd, std::string_view bytes);
// Writes what `fd` takes now without blocking long (at most 4096 bytes to a pipe or terminal);
// the count written, 0 when it takes nothing now, -1 on an error.
long WriteSome(int fd, std::string_view bytes);

struct Ready {
  bool line = false;
  bool output = false;
};
// Blocks until the port has input, `output_fd` (unless -1) can take bytes, or `timeout_ms`
// passes (-1: no limit).
Ready WaitForLineOrOutput(int line_fd, int output_fd, int timeout_ms);

}  // namespace torbel::client
