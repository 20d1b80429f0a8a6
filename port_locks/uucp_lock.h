// SPDX-License-Identifier: GPL-3.0-or-later
// UUCP lock files, as minicom, picocom and cu keep them: LCK..NAME in the lock folder (NAME the
// base name of the device, links resolved), holding the owner's PID as ten characters
// right-aligned and a line feed. A lock whose process is gone is stale and may be removed.
// Pseudo-terminals get none: their names are numbers the kernel hands out again.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "net/sys_error.h"

namespace torbel::host {

using torbel::net::SysError;

// The lock folder: `configured` (TORBEL_LOCK_DIR) when set and not empty, otherwise the first
// of /run/lock and /var/lock that is a folder; empty when there is none.
std::string LockFolder(const char* configured);

// "LCK..ttyUSB0" for /dev/ttyUSB0 or a link to it.
std::string LockFileName(const std::string& device);

// Whether `device` gets a lock: every device but the pseudo-terminals of /dev/pts.
bool DeviceTakesLock(const std::string& device);

// "      1234\n".
std::string FormatLockPid(pid_t pid);
// The PID in a lock file's text: ASCII digits with blanks around them, or the old binary form
// (four bytes, the host's int). False when the text names no process.
[[nodiscard]] bool ParseLockPid(std::string_view text, pid_t& pid);

class UucpLock;

struct [[nodiscard]] LockAttempt {
  enum class Outcome {
    kTaken,       // the lock is ours
    kHeld,        // a live lock of another process: the device is busy
    kNotWritten,  // the lock folder cannot take our lock; the device may still be used
  };
  std::unique_ptr<UucpLock> lock;  // kTaken only
  Outcome outcome = Outcome::kTaken;
  pid_t holder = 0;  // kHeld: the PID the lock names, 0 when it names none we can read
  SysError error;    // kNotWritten: the call that failed
  std::string file;  // the lock file's path
};

class UucpLock {
 public:
  // Takes the lock for `device` in `folder`, removing a stale one on the way; the attempt holds
  // the lock when its outcome is kTaken.
  static LockAttempt Take(const std::string& folder, const std::string& device);
  // Removes the lock file if it still names this process.
  ~UucpLock();
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  const std::string& file() const { return file_; }

 private:
  explicit UucpLock(std::string file);

  std::string file_;
  int remove_slot_ = -1;
};

}  // namespace torbel::host
