// SPDX-License-Identifier: GPL-3.0-or-later
// A fixed name for a virtual port: a symbolic link to the pseudo-terminal's slave, for as long
// as the port is open. A link left behind by a server that is gone is replaced; anything else
// at the path is left alone.
#pragma once

#include <memory>
#include <string>

#include "net/sys_error.h"

namespace torbel::host {

using torbel::net::SysError;

class PtyLink;

struct [[nodiscard]] LinkAttempt {
  enum class Outcome {
    kMade,
    kNotALink,  // the path is a file, a folder or a link to something other than a virtual port
    kInUse,     // the path leads to the virtual port of a server that still runs
    kFailed,    // the link could not be made: `error`
  };
  std::unique_ptr<PtyLink> link;  // kMade only
  Outcome outcome = Outcome::kMade;
  SysError error;  // kFailed: the call that failed
};

class PtyLink {
 public:
  // Makes `path` a symbolic link to `slave`; the attempt holds the link when its outcome is
  // kMade. A link to a slave whose PtyLock in `lock_folder` is held is another server's.
  static LinkAttempt Make(const std::string& path, const std::string& slave,
                          const std::string& lock_folder);
  // Removes the link if it still leads to the slave.
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

 private:
  PtyLink(std::string path, std::string slave);

  std::string path_;
  std::string slave_;
  int remove_slot_ = -1;
};

}  // namespace torbel::host
