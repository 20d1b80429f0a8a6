// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/drives.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace torbel::host::dos {

namespace {

// Builds the table of 26 drives from environment values, describes it as text, and finds where a
// host path lies below a folder. ReadDriveSetup does not check that the folders exist: a drive
// with a missing folder stays mapped, and DriveWarnings tests the folders with stat whenever it is
// called. This suffix is stripped from the folder when read and added again by DriveMap.
constexpr std::string_view kReadOnlySuffix = ":ro";

std::string Absolute(const std::string& path, const std::string& start_folder) {
  if (!path.empty() && path[0] == '/') return path;
  // The paths are only joined; ".." and symbolic links stay in the text.
  return start_folder + "/" + path;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath needs every component to exist, so a missing path gives "" just like any other
  // failure.
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

}  // namespace

DriveSetup ReadDriveSetup(const EnvironmentLookup& lookup, const std::string& start_folder) {
  DriveSetup setup;
  bool any = false;
  for (int letter = 0; letter < 26; ++letter) {
    const std::string name = std::string("TORBEL_DRIVE_") + static_cast<char>('A' + letter);
    const char* value = lookup(name.c_str());
    // A variable set to nothing counts as unset and leaves the letter unmapped.
    if (value == nullptr || *value == '\0') continue;
    std::string folder = value;
    Drive& drive = setup.drives[static_cast<size_t>(letter)];
    // The length test keeps a value of just ":ro" as a folder name, since stripping it would leave
    // an empty path.
    if (folder.size() > kReadOnlySuffix.size() && folder.ends_with(kReadOnlySuffix)) {
      drive.read_only = true;
      folder.resize(folder.size() - kReadOnlySuffix.size());
    }
    drive.mapped = true;
    drive.folder = Absolute(folder, start_folder);
    any = true;
  }
  if (!any) {
    setup.drives[2].mapped = true;
    setup.drives[2].folder = start_folder;
  }
  // The default current drive is index 2, so another is picked only when C: is unmapped; at least
  // one letter is mapped by now.
  if (!setup.drives[2].mapped) {
    for (uint8_t letter = 0; letter < 26; ++letter) {
      if (setup.drives[letter].mapped) {
        setup.current = letter;
        break;
      }
    }
  }
  return setup;
}

std::string DriveMap(const DriveSetup& setup) {
  std::string map;
  for (size_t letter = 0; letter < setup.drives.size(); ++letter) {
    const Drive& drive = setup.drives[letter];
    if (!drive.mapped) continue;
    map += std::string("Drive ") + static_cast<char>('A' + letter) + ": " + drive.folder +
           (drive.read_only ? std::string(kReadOnlySuffix) : "") + "\n";
  }
  return map;
}

std::vector<std::string> DriveWarnings(const DriveSetup& setup) {
  std::vector<std::string> warnings;
  for (size_t letter = 0; letter < setup.drives.size(); ++letter) {
    const Drive& drive = setup.drives[letter];
    struct stat st;
    // stat follows symbolic links, so a link to a folder is accepted.
    if (!drive.mapped || (stat(drive.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) continue;
    const char name = static_cast<char>('A' + letter);
    warnings.push_back(std::string("Warning: TORBEL_DRIVE_") + name + " names no folder (" +
                       drive.folder + "); drive " + name + ": is not ready\n");
  }
  return warnings;
}

bool PlaceInside(const std::string& folder, const std::string& path, std::string& relative) {
  const std::string root = RealPath(folder);
  const std::string inside = RealPath(path);
  if (root.empty() || inside.empty()) return false;
  if (inside == root) {
    relative.clear();
    return true;
  }
  // The added slash makes the match end at a component: "/srv/disk2" is not inside "/srv/disk".
  // The root already ends in one, and "//" would match no resolved path.
  const std::string prefix = root == "/" ? root : root + "/";
  if (!inside.starts_with(prefix)) return false;
  relative = inside.substr(prefix.size());
  return true;
}

}  // namespace torbel::host::dos
