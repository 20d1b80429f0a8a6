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

// Marks one process as the server of a pseudo-terminal by an flock on a file named after it, with
// the PID inside for others to read. The flock decides who holds it, not the file's existence: the
// kernel drops the lock when its last descriptor closes, so a file left behind blocks nobody. Take
// and Held try the lock without waiting.
constexpr std::string_view kPseudoTerminals = "/dev/pts/";

std::string PathOf(const std::string& folder, const std::string& slave) {
  return folder + "/" + PtyLockName(slave);
}

// Returns 0 for an empty or unreadable file; a holder locks the file before it writes its PID, so
// an empty one can be met here.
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

// The lock file holds our PID alone.
SysError WriteOurPid(int fd) {
  if (ftruncate(fd, 0) != 0) return SysError::Last("ftruncate");
  const std::string pid = FormatLockPid(getpid());
  if (pwrite(fd, pid.data(), pid.size(), 0) < 0) return SysError::Last("pwrite");
  return {};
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

PtyLockAttempt PtyLock::Take(const std::string& folder, const std::string& slave) {
  PtyLockAttempt attempt;
  const std::string path = PathOf(folder, slave);
  for (int tries = 0; tries < 3; ++tries) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      attempt.error = SysError::Last("open");
      return attempt;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) attempt.error = SysError::Last("flock");
      attempt.holder = ReadHolder(fd);
      close(fd);
      return attempt;
    }
    if (!StillThere(fd, path)) {
      close(fd);
      continue;
    }
    if (const SysError written = WriteOurPid(fd)) {
      attempt.error = written;
      // Removed while the lock is still held, so that it cannot be another holder's file.
      unlink(path.c_str());
      close(fd);
      return attempt;
    }
    attempt.lock.reset(new PtyLock(path, fd));
    return attempt;
  }
  // Each file locked was removed by its holder meanwhile.
  attempt.error = SysError{EAGAIN, "flock"};
  return attempt;
}

bool PtyLock::Held(const std::string& folder, const std::string& slave, pid_t& holder) {
  holder = 0;
  const int fd = open(PathOf(folder, slave).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused only while an exclusive one is held, so two callers asking at once do
  // not report each other.
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (held) holder = ReadHolder(fd);
  close(fd);
  return held;
}

PtyLock::PtyLock(std::string file, int fd) : file_(std::move(file)), fd_(fd) {
  remove_slot_ = RememberFile(file_);
}

PtyLock::~PtyLock() {
  // Forgetting the slot keeps the exit cleanup from later removing a file that another server
  // makes under this name. Unlinking before the close keeps the removal under our lock; a process
  // that had opened the old file then fails StillThere and tries again.
  ForgetFile(remove_slot_);
  unlink(file_.c_str());
  close(fd_);
}

}  // namespace torbel::host
