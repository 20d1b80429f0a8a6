// SPDX-License-Identifier: GPL-3.0-or-later
// Path resolution and the drive and directory calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/dos/dos_names.h"
#include "host/dos/dos_path.h"
#include "host/dos/linux_dos_impl.h"
#include "host/dos/working_file.h"

namespace torbel::host::dos {

// Turns a DOS path into an open drive folder and a host entry in it, and builds the directory
// calls on that. Locate picks the drive, resolves the parts against that drive's current directory
// and has OpenRoot supply the folder's descriptor; Walk then goes down folder by folder, and
// FillTarget looks up the last name. Lookups go through folders_, a cache of names, so a call that
// makes or removes an entry has to tell it, and drops the folder from it when the host call fails.
// Checks run before the host is changed, with CheckWritable last among them.
int LinuxDos::Locate(std::string_view path, bool wild_last, Place& place) {
  PathSpec spec;
  if (!SplitDosPath(path, spec)) return platform::kDosPathNotFound;
  place.drive = spec.drive < 0 ? current_ : static_cast<uint8_t>(spec.drive);
  // The range test comes first because the drive number indexes drives_: with three drives, number
  // 3 is refused before it is used.
  if (place.drive >= drives_.size() || !drives_[place.drive].mapped) {
    return platform::kDosPathNotFound;
  }
  place.info = &drives_[place.drive];
  const int error = ResolveParts(place.info->directory, spec, wild_last, place.parts);
  if (error != platform::kDosOk) return error;
  return OpenRoot(place);
}

// A drive folder that is missing or unreadable is a drive that is not ready. The folder open
// already is used again while its path leads to the same folder, owned and permitted as when it
// was opened; renamed, replaced, removed or with other rights it is opened anew.
int LinuxDos::OpenRoot(Place& place) {
  OpenDrive& open_drive = open_drives_[place.drive];
  struct stat st {};
  SysError failure;
  if (stat(place.info->folder.c_str(), &st) != 0) {
    failure = SysError::Last("stat");
  } else if (!S_ISDIR(st.st_mode)) {
    failure = SysError{ENOTDIR, "stat"};
  } else if (!open_drive.fd.valid() || open_drive.device != st.st_dev ||
             open_drive.inode != st.st_ino || open_drive.mode != st.st_mode ||
             open_drive.owner != st.st_uid || open_drive.group != st.st_gid) {
    open_drive.fd = Fd(open(place.info->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat opened {};
    if (!open_drive.fd.valid()) {
      failure = SysError::Last("open");
    } else if (fstat(open_drive.fd.get(), &opened) != 0) {
      failure = SysError::Last("fstat");
    } else {
      // Taken from the descriptor, not from the stat above: the path may have come to lead
      // elsewhere between the two calls, and these fields must describe the folder that is really
      // open.
      open_drive.device = opened.st_dev;
      open_drive.inode = opened.st_ino;
      open_drive.mode = opened.st_mode;
      open_drive.owner = opened.st_uid;
      open_drive.group = opened.st_gid;
      // The stamp handed out below then belongs to the opened folder too.
      st = opened;
    }
  }
  if (failure) {
    // With no valid descriptor kept, the next call on this drive tries to open the folder again.
    open_drive.fd = Fd();
    return reporter_->Raise(CriticalCodeOf(failure).value_or(platform::kCriticalNotReady));
  }
  // Borrowed: open_drives_ keeps the descriptor, so place.root is good only until this drive's
  // folder is opened anew or dropped.
  place.root = open_drive.fd.get();
  StampOf(st, place.root_stamp);
  return platform::kDosOk;
}

int LinuxDos::FillTarget(const Place& place, const std::string& directory_rel,
                         const std::string& name, Target& target) {
  target.directory_rel = directory_rel;
  // The drive folder is open already: no second descriptor for it.
  if (directory_rel.empty()) {
    target.drive_folder = place.root;
  } else {
    SysResult<Fd> opened = OpenBeneath(place.root, directory_rel, O_RDONLY | O_DIRECTORY);
    target.directory = std::move(opened.value);
    if (!opened) return reporter_->Fail(opened.error, platform::kDosPathNotFound);
  }
  target.name = name;
  target.host_name = name;
  // The first lookup may be answered from cached names; the reread below is paid for only when a
  // listed name turns out to have no entry.
  int error = FindInFolder(place, target, false);
  // A cached name whose entry has gone was removed behind this layer's back.
  if (error == platform::kDosOk && target.blocked && !HasEntry(target.Dir(), target.host_name)) {
    error = FindInFolder(place, target, true);
  }
  return error;
}

// Looks the target's DOS name up among the names of its folder, open as target.directory.
int LinuxDos::FindInFolder(const Place& place, Target& target, bool reread) {
  const SysError error =
      folders_.Names(target.Dir(), target.names, reread, target.KnownStamp(place));
  if (error) return reporter_->Fail(error, platform::kDosPathNotFound);
  // These defaults are the answer for a name that is not found: the result is still kDosOk, exists
  // is false, and host_name is the DOS name, which a create then uses.
  target.host_name = target.name;
  target.exists = false;
  target.blocked = false;
  if (target.name.empty()) return platform::kDosOk;
  const std::optional<std::string> host_name = target.names->FindDos(target.name);
  if (!host_name) return platform::kDosOk;
  target.host_name = *host_name;
  const SysError details =
      ReadDetails(place.root, target.Dir(), target.directory_rel, target.host_name, memory_,
                  target.details, target.dos_attributes);
  // Once a name is matched exactly one of the two is set. A blocked name is taken but its details
  // could not be read, so it can be neither used nor created.
  target.exists = !details;
  target.blocked = static_cast<bool>(details);
  if (target.exists && LiesInHiddenFolder(place.root, target.Dir())) {
    target.details.attributes |= platform::kAttrHidden;
  }
  // Only these two errors fail the lookup itself; after others the caller gets kDosOk and must
  // look at blocked.
  if (details.error == EIO || details.error == ENOMEDIUM) return reporter_->Fail(details);
  return platform::kDosOk;
}

// Resolves the first count parts, each in the folder found by the one before, and gathers their
// host names in host_rel. For parts A, B, C and a count of 2 it looks up A in the drive folder,
// then B in A. A count of 0 leaves host_rel empty, which stands for the drive folder itself.
int LinuxDos::Walk(const Place& place, size_t count, std::string& host_rel) {
  host_rel.clear();
  for (size_t i = 0; i < count; ++i) {
    Target target;
    target.dos_attributes = false;
    const int error = FillTarget(place, host_rel, place.parts[i], target);
    if (error != platform::kDosOk) return error;
    if (!target.exists || !target.details.is_directory) return platform::kDosPathNotFound;
    host_rel = target.Relative();
  }
  return platform::kDosOk;
}

// Finds the folder of the last part and looks that part up in it: for \A\B, Walk takes A and
// FillTarget looks up B. Success does not mean that the entry exists; callers test target.exists.
int LinuxDos::LocateTarget(std::string_view path, Place& place, Target& target) {
  if (path.empty() || path.back() == '\\' || path.back() == '/') return platform::kDosPathNotFound;
  int error = Locate(path, false, place);
  if (error != platform::kDosOk) return error;
  // The root has no last name to act on, and the size() - 1 and back() below need at least one
  // part.
  if (place.parts.empty()) return platform::kDosPathNotFound;
  std::string directory_rel;
  error = Walk(place, place.parts.size() - 1, directory_rel);
  if (error != platform::kDosOk) return error;
  return FillTarget(place, directory_rel, place.parts.back(), target);
}

int LinuxDos::CheckWritable(const Place& place) {
  if (!place.info->read_only) return platform::kDosOk;
  return reporter_->Raise(platform::kCriticalWriteProtected);
}

// A drive that is out of range or not mapped leaves the current one as it was, with no error
// reported.
void LinuxDos::SelectDrive(uint8_t drive) {
  if (drive < drives_.size() && drives_[drive].mapped) current_ = drive;
}

int LinuxDos::GetCurrentDirectory(uint8_t drive, std::string& path) {
  // Drive 0 is the current drive and the others count from 1, so 3 gives index 2.
  const uint8_t letter = drive == 0 ? current_ : static_cast<uint8_t>(drive - 1);
  if (letter >= drives_.size() || !drives_[letter].mapped) return platform::kDosInvalidDrive;
  path = JoinDosPath(drives_[letter].directory);
  return platform::kDosOk;
}

int LinuxDos::ChangeDirectory(std::string_view path) {
  if (path.empty()) return platform::kDosPathNotFound;
  Place place;
  int error = Locate(path, false, place);
  if (error != platform::kDosOk) return error;
  if (JoinDosPath(place.parts).size() > kMaxDirectoryText) return platform::kDosPathNotFound;
  std::string host_rel;
  error = Walk(place, place.parts.size(), host_rel);
  if (error != platform::kDosOk) return error;
  // Stored only after the whole walk has succeeded, so a failed change keeps the old directory.
  // The DOS parts are kept, not the host names, and the current drive does not change.
  place.info->directory = place.parts;
  return platform::kDosOk;
}

int LinuxDos::MakeDirectory(std::string_view path) {
  Place place;
  Target target;
  int error = LocateTarget(path, place, target);
  if (error != platform::kDosOk) return error;
  if (JoinDosPath(place.parts).size() > kMaxDirectoryText) return platform::kDosPathNotFound;
  if (target.exists || target.blocked) return platform::kDosAccessDenied;
  // Tested before CheckWritable, so a bad name is refused without raising a critical error on a
  // read-only drive.
  if (!IsShortName(target.name, false) || IsDeviceName(target.name)) {
    return platform::kDosAccessDenied;
  }
  error = CheckWritable(place);
  if (error != platform::kDosOk) return error;
  if (mkdirat(target.Dir(), target.host_name.c_str(), 0777) != 0) {
    const SysError failure = SysError::Last("mkdirat");
    // The failure may mean that the cached names no longer match the folder; the next lookup reads
    // them again.
    folders_.Drop(target.Dir());
    return reporter_->Fail(failure, platform::kDosPathNotFound);
  }
  folders_.Added(target.Dir(), target.host_name);
  return platform::kDosOk;
}

// True for the drive's current directory and for its parents: with A, B current, the place A
// matches, while A, B, C is longer and does not. The size test also keeps std::equal from reading
// past the end of current.
bool LinuxDos::IsCurrentDirectory(const Place& place) const {
  const std::vector<std::string>& current = place.info->directory;
  if (current.size() < place.parts.size()) return false;
  return std::equal(place.parts.begin(), place.parts.end(), current.begin());
}

int LinuxDos::RemoveDirectory(std::string_view path) {
  Place place;
  Target target;
  int error = LocateTarget(path, place, target);
  if (error != platform::kDosOk) return error;
  if (!target.exists) return platform::kDosPathNotFound;
  if (!target.details.is_directory) return platform::kDosAccessDenied;
  if (IsCurrentDirectory(place)) return platform::kDosCurrentDirectory;
  error = CheckWritable(place);
  if (error != platform::kDosOk) return error;
  // The device sees no working file, so one that a killed server left must not keep the folder
  // from being removed.
  // A folder that cannot be opened has no working files to clear; removing it says why.
  const Fd folder = OpenBeneath(place.root, target.Relative(), O_RDONLY | O_DIRECTORY).value;
  if (folder.valid()) dos::RemoveStaleWorkingFiles(folder.get());
  if (unlinkat(target.Dir(), target.host_name.c_str(), AT_REMOVEDIR) != 0) {
    const SysError failure = SysError::Last("unlinkat");
    folders_.Drop(target.Dir());
    return reporter_->Fail(failure, platform::kDosPathNotFound);
  }
  folders_.Removed(target.Dir(), target.host_name);
  // The removed folder's own names and remembered details go as well, since the file system may
  // give its inode number to a new entry.
  folders_.Drop(target.details.device, target.details.inode);
  memory_.Forget(target.details.device, target.details.inode);
  return platform::kDosOk;
}

}  // namespace torbel::host::dos
