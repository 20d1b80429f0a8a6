// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_locks/runtime_folder.h"

#include <errno.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace torbel::host {

// Chooses, makes and checks the per-user folder for port links and locks. RuntimeFolder only
// builds a path; the disk is first touched by MakeRuntimeFolder, which ends in CheckRuntimeFolder,
// so a new folder and one already there pass the same tests. A refusal carries either the failed
// call or a reason, and Text words it.
std::string RuntimeFolder(const char* xdg_runtime_dir) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') return xdg_runtime_dir;
  return "/tmp/torbel-" + std::to_string(getuid());
}

std::string RuntimeFolderCheck::Text(const std::string& folder) const {
  if (error.call != nullptr && std::strcmp(error.call, "mkdir") == 0) {
    return "cannot make " + folder + ": " + net::ErrorText(error);
  }
  if (error) return folder + ": " + net::ErrorText(error);
  return folder + " " + reason;
}

RuntimeFolderCheck CheckRuntimeFolder(const std::string& folder, bool readable) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
  if (lstat(folder.c_str(), &st) != 0) return {net::SysError::Last("lstat"), {}};
  if (!S_ISDIR(st.st_mode)) return {{}, "is not a folder"};
  if (st.st_uid != getuid()) {
    return {{}, "belongs to another user (uid " + std::to_string(st.st_uid) + ")"};
  }
  // For a readable folder 0755 & 022 is 0 and passes, while 0775 leaves 020 and is refused. The
  // strict test includes the special bits, so 01700 fails.
  if (readable ? (st.st_mode & 022) != 0 : (st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return {{},
            std::string("has mode ") + mode +
                (readable ? ": others may write in it" : ", not 0700") +
                ": others could plant a port in it"};
  }
  return {};
}

RuntimeFolderCheck MakeRuntimeFolder(const std::string& folder, bool readable) {
  // EEXIST may also mean a file or a link of that name, so the check below decides.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return {net::SysError::Last("mkdir"), {}};
  }
  return CheckRuntimeFolder(folder, readable);
}

// st_rdev holds a device number only for device nodes, hence S_ISCHR comes first.
bool IsOwnPtySlave(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143 &&
         st.st_uid == getuid();
}

}  // namespace torbel::host
