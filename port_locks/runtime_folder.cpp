// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_locks/runtime_folder.h"

#include <errno.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace torbel::host {

std::string RuntimeFolder(const char* xdg_runtime_dir) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') return xdg_runtime_dir;
  return "/tmp/torbel-" + std::to_string(getuid());
}

bool CheckRuntimeFolder(const std::string& folder, std::string& why, bool readable) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    why = folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = folder + " is not a folder";
  } else if (st.st_uid != getuid()) {
    why = folder + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if (readable ? (st.st_mode & 022) != 0 : (st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = folder + " has mode " + mode + (readable ? ": others may write in it" : ", not 0700") +
          ": others could plant a port in it";
  } else {
    return true;
  }
  return false;
}

bool MakeRuntimeFolder(const std::string& folder, std::string& why, bool readable) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  return CheckRuntimeFolder(folder, why, readable);
}

bool IsOwnPtySlave(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143 &&
         st.st_uid == getuid();
}

}  // namespace torbel::host
