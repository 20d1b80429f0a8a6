// SPDX-License-Identifier: GPL-3.0-or-later
// The user's runtime folder, where a virtual port's link and the locks of torbel's virtual ports
// live: $XDG_RUNTIME_DIR when it is an absolute path, else /tmp/torbel-UID. Only a real folder
// that the user owns and nobody else may enter is trusted: in a folder that another user can
// write, that user could plant a link to a pseudo-terminal of their own.
#pragma once

#include <sys/stat.h>

#include <string>

#include "net/sys_error.h"

namespace torbel::host {

// The folder for `xdg_runtime_dir` (the variable's value, or null).
std::string RuntimeFolder(const char* xdg_runtime_dir);
// Whether a runtime folder can be trusted: when not, the call that failed (lstat, or mkdir when
// making it), or else the policy's reason (not a folder, another owner, a mode others could use).
struct [[nodiscard]] RuntimeFolderCheck {
  net::SysError error;
  std::string reason;  // what is wrong with the folder, after its name: "is not a folder"

  explicit operator bool() const { return !error && reason.empty(); }  // trusted
  // The console's words for a folder that is not trusted, naming `folder`.
  std::string Text(const std::string& folder) const;
};

// Trusted: a real folder (not a link) owned by this user with mode 0700, or with `readable`
// one that others may read but not write (a service's runtime folder is 0755).
RuntimeFolderCheck CheckRuntimeFolder(const std::string& folder, bool readable = false);
// Makes the folder with mode 0700 when it is missing, then checks it as above.
RuntimeFolderCheck MakeRuntimeFolder(const std::string& folder, bool readable = false);
// True for a pseudo-terminal's slave (majors 136 to 143) owned by this user.
bool IsOwnPtySlave(const struct stat& st);

}  // namespace torbel::host
