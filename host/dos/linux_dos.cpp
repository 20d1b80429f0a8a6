// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/linux_dos.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/dos/dos_names.h"
#include "host/dos/dos_path.h"
#include "host/dos/linux_dos_impl.h"
#include "host/dos/linux_file.h"
#include "host/dos/working_file.h"

namespace torbel::host {

std::unique_ptr<platform::Dos> CreateLinuxDos(const char* argv0, std::vector<std::string>* warnings,
                                              std::string* map) {
  char folder[PATH_MAX];
  const std::string start = getcwd(folder, sizeof folder) != nullptr ? folder : "/";
  const dos::EnvironmentLookup lookup = [](const char* name) -> const char* {
    return std::getenv(name);
  };
  const dos::DriveSetup setup = dos::ReadDriveSetup(lookup, start);
  if (warnings != nullptr) *warnings = dos::DriveWarnings(setup);
  if (map != nullptr) *map = dos::DriveMap(setup);
  return std::make_unique<dos::LinuxDos>(argv0, lookup, start);
}

}  // namespace torbel::host

namespace torbel::host::dos {

namespace {

constexpr const char* kBuiltInInterpreter = "C:\\COMMAND.COM";

// Whether the permission bits let this process write the file, as the owner, the group or
// anyone else; root gets no exception.
bool ModeLetsUsWrite(const struct stat& st) {
  if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) != 0;
  bool in_group = st.st_gid == getegid();
  gid_t groups[NGROUPS_MAX];
  const int count = getgroups(NGROUPS_MAX, groups);
  for (int i = 0; i < count && !in_group; ++i) in_group = groups[i] == st.st_gid;
  if (in_group) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

LinuxDos::LinuxDos(const char* argv0, const EnvironmentLookup& lookup,
                   const std::string& start_folder)
    : argv0_(argv0 != nullptr ? argv0 : ""), lookup_(lookup) {
  // Blocks of a listing or a big folder's name table (from 128 KiB) are mapped on their own, so
  // that they go back to the system when freed. malloc would otherwise raise this bound after
  // the first such block is freed and keep later ones in its heap, whose free middle it keeps.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  DriveSetup setup = ReadDriveSetup(lookup, start_folder);
  drives_ = std::move(setup.drives);
  current_ = setup.current;
  PlaceStartFolder(start_folder);
  RemoveStaleWorkingFiles();
}

// Working files that killed servers left in each writable drive's root and current directory;
// a receive into one of these folders later need not look again.
void LinuxDos::RemoveStaleWorkingFiles() {
  for (uint8_t letter = 0; letter < drives_.size(); ++letter) {
    Drive& drive = drives_[letter];
    if (!drive.mapped || drive.read_only) continue;
    Place place;
    place.drive = letter;
    place.info = &drive;
    place.parts = drive.directory;
    if (OpenRoot(place) != platform::kDosOk) continue;
    SweepFolderOnce(place.root);
    std::string current;
    if (place.parts.empty() || Walk(place, place.parts.size(), current) != platform::kDosOk) {
      continue;
    }
    // A current folder that cannot be opened is cleared when it can be.
    const Fd folder = OpenBeneath(place.root, current, O_RDONLY | O_DIRECTORY).value;
    if (folder.valid()) SweepFolderOnce(folder.get());
  }
}

// Each drive whose folder holds the start folder starts in the start folder's place.
void LinuxDos::PlaceStartFolder(const std::string& start_folder) {
  for (uint8_t letter = 0; letter < drives_.size(); ++letter) {
    Drive& drive = drives_[letter];
    std::string relative;
    if (!drive.mapped || !PlaceInside(drive.folder, start_folder, relative)) continue;
    Place place;
    place.drive = letter;
    place.info = &drive;
    if (OpenRoot(place) != platform::kDosOk) continue;
    std::vector<std::string> parts;
    std::string walked;
    size_t start = 0;
    while (!relative.empty() && start <= relative.size()) {
      const size_t slash = relative.find('/', start);
      const std::string host = relative.substr(start, slash - start);
      Target target;
      if (FillTarget(place, walked, "", target) != platform::kDosOk) break;
      const std::optional<std::string> dos_name = target.names->FindHost(host);
      if (!dos_name || dos_name->empty()) break;
      parts.push_back(*dos_name);
      walked = JoinHost(walked, host);
      if (slash == std::string::npos) {
        if (JoinDosPath(parts).size() <= kMaxDirectoryText) drive.directory = parts;
        break;
      }
      start = slash + 1;
    }
  }
}

std::optional<std::string> LinuxDos::GetEnvironment(std::string_view name) {
  const std::string key = UpperAscii(name);
  const char* value = lookup_(key.c_str());
  if (value == nullptr && key == "COMSPEC") return std::string(kBuiltInInterpreter);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string LinuxDos::ProgramPath() {
  char resolved[PATH_MAX];
  if (realpath("/proc/self/exe", resolved) != nullptr) return resolved;
  return argv0_;
}

// The XDG base directory rule: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string LinuxDos::ConfigFolder() {
  const char* config = lookup_("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/torbel";
  const char* home = lookup_("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/torbel";
  return {};
}

std::unique_ptr<platform::File> LinuxDos::OpenHostFile(std::string_view host_path) {
  const std::string path(host_path);
  Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return nullptr;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ModeLetsUsWrite(st)) return nullptr;
  fcntl(fd.get(), F_SETFL, 0);
  return MakeFile(std::move(fd), true, false);
}

std::unique_ptr<platform::File> LinuxDos::MakeFile(Fd fd, bool writable, bool write_protected) {
  FileAccess access;
  access.writable = writable;
  access.write_protected = write_protected;
  return std::make_unique<LinuxFile>(std::move(fd), access, reporter_);
}

const Drive* LinuxDos::DriveInfo(uint8_t drive) const {
  if (drive >= drives_.size() || !drives_[drive].mapped) return nullptr;
  return &drives_[drive];
}

uint64_t LinuxDos::FreeBytes(uint8_t drive) {
  const Drive* info = DriveInfo(drive);
  struct statvfs vfs {};
  if (info == nullptr || statvfs(info->folder.c_str(), &vfs) != 0) return 0;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace torbel::host::dos
