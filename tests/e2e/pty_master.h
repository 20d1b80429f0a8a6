// SPDX-License-Identifier: GPL-3.0-or-later
// A new pseudo-terminal for the end-to-end tests: the master's descriptor (non-blocking) and the
// slave's path, or -1.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include <string>

namespace torbel::e2e {

inline int OpenPtyMaster(std::string& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) return -1;
  grantpt(master);
  unlockpt(master);
  char name[128] = {};
  ptsname_r(master, name, sizeof name);
  slave = name;
  return master;
}

}  // namespace torbel::e2e
