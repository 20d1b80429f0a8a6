// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/pty_link.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "port_locks/pty_lock.h"
#include "port_locks/restore_on_exit.h"

namespace torbel::host {

namespace {

constexpr std::string_view kPseudoTerminals = "/dev/pts/";

enum class Found { kNothing, kStale, kLive, kOther, kError };

bool ReadLink(const std::string& path, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  target.assign(buffer, static_cast<size_t>(n));
  return true;
}

// A running server holds the lock of its slave; a slave nobody locks is a number the kernel
// has handed out again.
Found ProbeSlave(const std::string& slave, const std::string& lock_folder) {
  pid_t holder = 0;
  return PtyLock::Held(lock_folder, slave, holder) ? Found::kLive : Found::kStale;
}

Found Inspect(const std::string& path, const std::string& slave, const std::string& lock_folder,
              SysError& failure) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    failure = SysError::Last("lstat");
    return failure.error == ENOENT ? Found::kNothing : Found::kError;
  }
  std::string target;
  if (!S_ISLNK(st.st_mode) || !ReadLink(path, target)) return Found::kOther;
  if (!target.starts_with(kPseudoTerminals)) return Found::kOther;
  // The kernel has just handed this server the slave the link leads to, so no other server has
  // it: the link is one a killed server left for the same number. Its lock is this server's own.
  if (target == slave) return Found::kStale;
  return ProbeSlave(target, lock_folder);
}

LinkAttempt Refused(LinkAttempt::Outcome outcome, SysError failure = {}) {
  LinkAttempt attempt;
  attempt.outcome = outcome;
  attempt.error = failure;
  return attempt;
}

}  // namespace

LinkAttempt PtyLink::Make(const std::string& path, const std::string& slave,
                          const std::string& lock_folder) {
  SysError failure;
  switch (Inspect(path, slave, lock_folder, failure)) {
    case Found::kNothing:
      break;
    case Found::kStale:
      if (unlink(path.c_str()) == 0 || errno == ENOENT) break;
      return Refused(LinkAttempt::Outcome::kFailed, SysError::Last("unlink"));
    case Found::kLive:
      return Refused(LinkAttempt::Outcome::kInUse);
    case Found::kOther:
      return Refused(LinkAttempt::Outcome::kNotALink);
    case Found::kError:
      return Refused(LinkAttempt::Outcome::kFailed, failure);
  }
  if (symlink(slave.c_str(), path.c_str()) != 0) {
    // EEXIST: another program made something there since it was looked at.
    return Refused(LinkAttempt::Outcome::kFailed, SysError::Last("symlink"));
  }
  LinkAttempt made;
  made.link.reset(new PtyLink(path, slave));
  return made;
}

PtyLink::PtyLink(std::string path, std::string slave)
    : path_(std::move(path)), slave_(std::move(slave)) {
  remove_slot_ = RememberFile(path_);
}

PtyLink::~PtyLink() {
  ForgetFile(remove_slot_);
  std::string target;
  if (ReadLink(path_, target) && target == slave_) unlink(path_.c_str());
}

}  // namespace torbel::host
