// SPDX-License-Identifier: GPL-3.0-or-later
// Which torbel serves a pseudo-terminal: the lock file torbel-pts-N.lock in the runtime folder,
// flocked and holding the server's PID for as long as the server has that pty. Only torbel
// looks at it, so device programs (picocom, tio) still open and flock the slave itself, while
// a second server given the slave or the link finds the port busy.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "net/sys_error.h"

namespace torbel::host {

using torbel::net::SysError;

// "torbel-pts-7.lock" for /dev/pts/7.
std::string PtyLockName(const std::string& slave);

class PtyLock;

struct [[nodiscard]] PtyLockAttempt {
  std::unique_ptr<PtyLock> lock;  // null when another process holds it or it cannot be taken
  pid_t holder = 0;               // held by another process: its PID, 0 when not known
  SysError error;                 // cannot be taken: the call that failed
};

class PtyLock {
 public:
  // Takes the lock of `slave` in `folder`: the attempt holds it, or says who has it or which
  // call failed.
  static PtyLockAttempt Take(const std::string& folder, const std::string& slave);
  // True when a live process holds the lock of `slave` in `folder`; its PID in `holder`.
  [[nodiscard]] static bool Held(const std::string& folder, const std::string& slave,
                                 pid_t& holder);
  // Removes the file, then lets the lock go.
  ~PtyLock();
  PtyLock(const PtyLock&) = delete;
  PtyLock& operator=(const PtyLock&) = delete;

 private:
  PtyLock(std::string file, int fd);

  std::string file_;
  int fd_;
  int remove_slot_ = -1;
};

}  // namespace torbel::host
