// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_locks/uucp_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "net/fd.h"
#include "port_locks/restore_on_exit.h"

namespace torbel::host {

namespace {

constexpr const char* kLockFolders[] = {"/run/lock", "/var/lock"};
constexpr std::string_view kPseudoTerminals = "/dev/pts/";
constexpr std::string_view kBlanks = " \t\r\n";

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// The whole file, at most 64 bytes, or the call that failed.
SysError ReadSmallFile(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return SysError::Last("open");
  char buffer[64];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  const SysError failure = n < 0 ? SysError::Last("read") : SysError{};
  close(fd);
  if (failure) return failure;
  text.assign(buffer, static_cast<size_t>(n));
  return {};
}

// A process that exists, ours to signal or not (EPERM), holds its lock.
bool ProcessLives(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// Our lock, complete, under a private name; linked to the lock's name it appears in one step,
// so nobody reads a half-written PID.
SysError WriteTemporary(const std::string& temporary) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(temporary.c_str(), kFlags, 0644);
  // The temporary is named after our PID, so one that is there was left by an ended process
  // that had the same PID: it is nobody's now.
  if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0) {
    fd = open(temporary.c_str(), kFlags, 0644);
  }
  if (fd < 0) return SysError::Last("open");
  const std::string pid = FormatLockPid(getpid());
  const torbel::net::WriteResult written = torbel::net::WriteUntilDone(fd, pid.data(), pid.size());
  close(fd);
  if (written.written == pid.size()) return {};
  unlink(temporary.c_str());
  // A write that took nothing without an errno: the file system lost it.
  return written.error ? written.error : SysError{EIO, "write"};
}

// Links our lock into place; nothing, or the step that failed (link's EEXIST: a lock is there).
SysError PlaceLock(const std::string& temporary, const std::string& file) {
  if (const SysError written = WriteTemporary(temporary)) return written;
  const SysError linked =
      link(temporary.c_str(), file.c_str()) == 0 ? SysError{} : SysError::Last("link");
  unlink(temporary.c_str());
  return linked;
}

}  // namespace

std::string LockFolder(const char* configured) {
  if (configured != nullptr && *configured != '\0') return configured;
  for (const char* folder : kLockFolders) {
    if (IsFolder(folder)) return folder;
  }
  return "";
}

std::string LockFileName(const std::string& device) {
  const std::string resolved = Resolved(device);
  const size_t slash = resolved.rfind('/');
  return "LCK.." + (slash == std::string::npos ? resolved : resolved.substr(slash + 1));
}

bool DeviceTakesLock(const std::string& device) {
  return !Resolved(device).starts_with(kPseudoTerminals);
}

std::string FormatLockPid(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
  return text;
}

bool ParseLockPid(std::string_view text, pid_t& pid) {
  const size_t first = text.find_first_not_of(kBlanks);
  const size_t last = text.find_last_not_of(kBlanks);
  if (first != std::string_view::npos) {
    const std::string_view digits = text.substr(first, last - first + 1);
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size() && value > 0 &&
        value <= INT_MAX) {
      pid = static_cast<pid_t>(value);
      return true;
    }
  }
  // A binary PID below 2^24 has a NUL byte; four characters of text have none.
  int binary = 0;
  if (text.size() != sizeof binary || text.find('\0') == std::string_view::npos) return false;
  std::memcpy(&binary, text.data(), sizeof binary);
  if (binary <= 0) return false;
  pid = binary;
  return true;
}

LockAttempt UucpLock::Take(const std::string& folder, const std::string& device) {
  LockAttempt attempt;
  attempt.file = folder + "/" + LockFileName(device);
  const std::string temporary = folder + "/LTMP." + std::to_string(getpid());
  // A stale lock is removed and the lock tried once more; losing that race too means that
  // another program took the device meanwhile.
  for (int round = 0; round < 2; ++round) {
    const SysError placed = PlaceLock(temporary, attempt.file);
    if (!placed) {
      attempt.outcome = LockAttempt::Outcome::kTaken;
      attempt.holder = 0;
      attempt.lock.reset(new UucpLock(attempt.file));
      return attempt;
    }
    // EEXIST from either step is taken for a lock that is there.
    if (placed.error != EEXIST) {
      attempt.outcome = LockAttempt::Outcome::kNotWritten;
      attempt.error = placed;
      return attempt;
    }
    std::string text;
    pid_t pid = 0;
    attempt.outcome = LockAttempt::Outcome::kHeld;
    attempt.holder = 0;
    if (const SysError unread = ReadSmallFile(attempt.file, text)) {
      if (unread.error == ENOENT) continue;  // gone since the link: try again
      return attempt;
    }
    if (!ParseLockPid(text, pid)) return attempt;
    attempt.holder = pid;
    if (pid != getpid() && ProcessLives(pid)) return attempt;
    unlink(attempt.file.c_str());
  }
  return attempt;
}

UucpLock::UucpLock(std::string file) : file_(std::move(file)) {
  remove_slot_ = RememberFile(file_);
}

UucpLock::~UucpLock() {
  ForgetFile(remove_slot_);
  std::string text;
  pid_t pid = 0;
  if (!ReadSmallFile(file_, text) && ParseLockPid(text, pid) && pid == getpid()) {
    unlink(file_.c_str());
  }
}

}  // namespace torbel::host
