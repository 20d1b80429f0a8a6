// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into the server by the durability tests: records, in the order they are made, the
// calls that make received files durable and visible (fdatasync, fsync, rename, link, unlink),
// one line each in the file named by TORBEL_SYNC_LOG, and then makes them. With
// TORBEL_NO_RENAME_NOREPLACE set, renameat2 with RENAME_NOREPLACE fails as on a file system
// that lacks it.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

std::string PathOf(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n < 0 ? "?" : std::string(target, static_cast<size_t>(n));
}

std::string NameAt(int directory, const char* name) {
  if (name[0] == '/') return name;
  return (directory == AT_FDCWD ? std::string(".") : PathOf(directory)) + "/" + name;
}

void Record(const std::string& line) {
  const char* log = getenv("TORBEL_SYNC_LOG");
  if (log == nullptr) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
    // Nothing to be done: the test sees the line missing.
  }
  close(fd);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fdatasync(int fd) {
  Record("fdatasync " + PathOf(fd));
  return Next<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd) {
  Record("fsync " + PathOf(fd));
  return Next<int (*)(int)>("fsync")(fd);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  Record("rename " + NameAt(from_dir, from) + " " + NameAt(to_dir, to));
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if ((flags & RENAME_NOREPLACE) != 0 && getenv("TORBEL_NO_RENAME_NOREPLACE") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  Record("rename " + NameAt(from_dir, from) + " " + NameAt(to_dir, to));
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      from_dir, from, to_dir, to, flags);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  Record("link " + NameAt(to_dir, to));
  return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                          to, flags);
}

int unlinkat(int directory, const char* name, int flags) {
  Record("unlink " + NameAt(directory, name));
  return Next<int (*)(int, const char*, int)>("unlinkat")(directory, name, flags);
}

}  // extern "C"
