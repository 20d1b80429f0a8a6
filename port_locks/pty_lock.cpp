// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_locks/pty_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port_locks/restore_on_exit.h"
#include "port_locks/uucp_lock.h"

namespace torbel::host {

namespace {

constexpr std::string_view kPseudoTerminals = "/dev/pts/";

std::string PathOf(const std::string& folder, const std::string& slave) {
  return folder + "/" + PtyLockName(slave);
}

pid_t ReadHolder(int fd) {
  char text[32];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  pid_t pid = 0;
  if (n <= 0 || !ParseLockPid(std::string_view(text, static_cast<size_t>(n)), pid)) return 0;
  return pid;
}

// The file at `path` is still the one `fd` has open: a holder removes the file before it lets
// the lock go, so a lock taken on a removed file means nothing.
bool StillThere(int fd, const std::string& path) {
  struct stat open_st, path_st;
  return fstat(fd, &open_st) == 0 && lstat(path.c_str(), &path_st) == 0 &&
         open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

}  // namespace

std::string PtyLockName(const std::string& slave) {
  std::string name =
      slave.starts_with(kPseudoTerminals) ? slave.substr(kPseudoTerminals.size()) : slave;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "torbel-pts-" + name + ".lock";
}

std::unique_ptr<PtyLock> PtyLock::Take(const std::string& folder, const std::string& slave,
                                       pid_t& holder, int& error) {
  holder = 0;
  error = 0;
  const std::string path = PathOf(folder, slave);
  for (int tries = 0; tries < 3; ++tries) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? 0 : errno;
      holder = ReadHolder(fd);
      close(fd);
      return nullptr;
    }
    if (!StillThere(fd, path)) {
      close(fd);
      continue;
    }
    const std::string pid = FormatLockPid(getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
      error = errno;
      unlink(path.c_str());
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<PtyLock>(new PtyLock(path, fd));
  }
  error = EAGAIN;
  return nullptr;
}

bool PtyLock::Held(const std::string& folder, const std::string& slave, pid_t& holder) {
  holder = 0;
  const int fd = open(PathOf(folder, slave).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (held) holder = ReadHolder(fd);
  close(fd);
  return held;
}

PtyLock::PtyLock(std::string file, int fd) : file_(std::move(file)), fd_(fd) {
  remove_slot_ = RememberFile(file_);
}

PtyLock::~PtyLock() {
  ForgetFile(remove_slot_);
  unlink(file_.c_str());
  close(fd_);
}

}  // namespace torbel::host
