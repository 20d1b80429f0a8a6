// SPDX-License-Identifier: GPL-3.0-or-later
// Opening, creating, deleting and renaming files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/dos/dos_names.h"
#include "host/dos/linux_dos_impl.h"
#include "host/dos/linux_file.h"

namespace torbel::host::dos {

namespace {

bool IsReadOnly(const Target& target) {
  return (target.details.attributes & platform::kAttrReadOnly) != 0;
}

// DOS refuses to create a file over a hidden or a system file.
bool IsHiddenOrSystem(const Target& target) {
  return (target.details.attributes & (platform::kAttrHidden | platform::kAttrSystem)) != 0;
}

}  // namespace

// A regular file, opened without blocking on a pipe or device that took its place.
SysResult<Fd> CheckRegular(SysResult<Fd> opened) {
  struct stat st {};
  if (!opened) return opened;
  const int fd = opened.value.get();
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {Fd(), SysError{EACCES, "fstat"}};
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return opened;
}

// A new name given by the device takes the host file that equals it ignoring case, when
// exactly one such file exists (or one equals it byte for byte); it is ambiguous otherwise.
bool AdoptHostName(Target& target) {
  const std::vector<std::string> same = target.names->SameIgnoringCase(target.name);
  for (const std::string& host_name : same) {
    if (host_name == target.name) {
      target.host_name = host_name;
      return true;
    }
  }
  if (same.size() > 1) return false;
  if (same.size() == 1) target.host_name = same.front();
  return true;
}

std::unique_ptr<platform::File> LinuxDos::OpenFile(std::string_view path, platform::OpenMode mode,
                                                   int& error) {
  Place place;
  Target target;
  error = LocateTarget(path, place, target);
  if (error != platform::kDosOk) return nullptr;
  const bool write = mode == platform::OpenMode::kReadWrite;
  if (!target.exists) {
    error = platform::kDosFileNotFound;
  } else if (target.details.is_directory || (write && IsReadOnly(target))) {
    error = platform::kDosAccessDenied;
  }
  if (error != platform::kDosOk) return nullptr;
  // DOS opens files for writing on a write-protected disk; the writes fail.
  const int access = write && !place.info->read_only ? O_RDWR : O_RDONLY;
  SysResult<Fd> fd =
      CheckRegular(OpenBeneath(place.root, target.Relative(), access | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    error = reporter_->Fail(fd.error);
    return nullptr;
  }
  return MakeFile(std::move(fd.value), write, place.info->read_only);
}

// The checks of a create on the target as found: 0, or the DosError that refuses it.
int LinuxDos::CheckCreate(const Place& place, Target& target, bool replace) {
  if (IsDeviceName(target.name)) return platform::kDosAccessDenied;
  if (!target.exists && !target.blocked &&
      (!IsShortName(target.name, false) || !AdoptHostName(target))) {
    return platform::kDosAccessDenied;
  }
  if (target.host_name != target.name && !target.exists && !target.blocked) {
    if (!ReadDetails(place.root, target.Dir(), target.directory_rel, target.host_name, memory_,
                     target.details)) {
      target.exists = true;
    }
  }
  if (target.blocked || (target.exists && target.details.is_directory)) {
    return platform::kDosAccessDenied;
  }
  if (target.exists && !replace) return platform::kDosFileExists;
  if (target.exists && (IsReadOnly(target) || IsHiddenOrSystem(target) ||
                        LiesInHiddenFolder(place.root, target.Dir()))) {
    return platform::kDosAccessDenied;
  }
  return platform::kDosOk;
}

// The name is created exclusively, so that a file another program made there a moment ago,
// which no search has shown yet, is never touched: the folder is read again and the create is
// refused as for the existing file it is.
std::unique_ptr<platform::File> LinuxDos::Create(std::string_view path, uint8_t attributes,
                                                 int& error, ReplacedFile* replaced) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Place place;
    Target target;
    error = LocateTarget(path, place, target);
    if (error == platform::kDosOk) error = CheckCreate(place, target, false);
    if (error == platform::kDosOk) error = CheckWritable(place);
    if (error != platform::kDosOk) return nullptr;
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY;
    SysResult<Fd> opened = CheckRegular(OpenBeneath(place.root, target.Relative(), flags, 0666));
    if (!opened) {
      const SysError failure = opened.error;
      folders_.Drop(target.Dir());
      if (failure.error == EEXIST) continue;
      error = reporter_->Fail(failure, platform::kDosPathNotFound);
      return nullptr;
    }
    Fd fd = std::move(opened.value);
    folders_.Added(target.Dir(), target.host_name, target.KnownStamp(place));
    Fd mark = MarkInUse(fd.get(), target.Dir());
    if (replaced != nullptr) {
      TakeOwnerAndMode(fd.get(), replaced->details);
    } else if ((attributes & platform::kAttrReadOnly) != 0) {
      struct stat st {};
      if (fstat(fd.get(), &st) == 0) fchmod(fd.get(), st.st_mode & 07555);
    }
    WriteAttributes(fd.get(), attributes | platform::kAttrArchive, memory_);
    auto file = std::make_unique<LinuxFile>(std::move(fd), FileAccess{true, false}, reporter_);
    file->SyncAtClose(target.TakeDirectory());
    file->HoldUntilClose(std::move(mark));
    if (replaced != nullptr) {
      file->HoldUntilClose(std::move(replaced->fd));
      file->HoldUntilClose(std::move(replaced->mark));
    }
    return file;
  }
  error = platform::kDosAccessDenied;
  return nullptr;
}

std::unique_ptr<platform::File> LinuxDos::CreateNewFile(std::string_view path, uint8_t attributes,
                                                        int& error) {
  return Create(path, attributes, error);
}

std::unique_ptr<platform::File> LinuxDos::CreateReplacement(std::string_view path,
                                                            std::string_view model, int& error) {
  Place place;
  Target target;
  if (LocateTarget(model, place, target) != platform::kDosOk || !target.exists ||
      target.details.is_directory) {
    return Create(path, 0, error);
  }
  ReplacedFile replaced;
  replaced.details = target.details;
  // A model that cannot be opened is only not kept in use: the new file is made all the same.
  replaced.fd =
      CheckRegular(OpenBeneath(place.root, target.Relative(), O_RDONLY | O_NONBLOCK | O_NOCTTY))
          .value;
  if (replaced.fd.valid()) replaced.mark = MarkInUse(replaced.fd.get(), target.Dir());
  const uint8_t kept = target.details.attributes & (platform::kAttrHidden | platform::kAttrSystem);
  return Create(path, kept, error, &replaced);
}

int LinuxDos::DeleteFile(std::string_view path) {
  Place place;
  Target target;
  target.dos_attributes = false;  // DOS deletes any plain file that is not read-only
  int error = LocateTarget(path, place, target);
  if (error != platform::kDosOk) return error;
  if (!target.exists) return platform::kDosFileNotFound;
  if (target.details.is_directory || IsReadOnly(target)) return platform::kDosAccessDenied;
  error = CheckWritable(place);
  if (error != platform::kDosOk) return error;
  if (IsInUse(target.Dir(), target.host_name, target.details.inode)) {
    return platform::kDosAccessDenied;
  }
  if (unlinkat(target.Dir(), target.host_name.c_str(), 0) != 0) {
    const SysError failure = SysError::Last("unlinkat");
    folders_.Drop(target.Dir());
    return reporter_->Fail(failure);
  }
  folders_.Removed(target.Dir(), target.host_name, target.KnownStamp(place));
  memory_.Forget(target.details.device, target.details.inode);
  return platform::kDosOk;
}

// The file the search found, in the folder it searched (also when that folder was moved or
// another took its path since), and only while its name still leads to that very file: a file
// another program has put under the name since, or an alias's long name that now belongs to
// another file, is left alone.
int LinuxDos::DeleteFound(const platform::FindData& find, std::string_view path) {
  const auto* found = dynamic_cast<const FoundFiles*>(find.state.get());
  if (found == nullptr || !found->folder.valid() || find.next >= found->files.size() ||
      !found->files[find.next].plain) {
    return DeleteFile(path);
  }
  const FoundFiles::File& file = found->files[find.next];
  Place place;
  place.drive = found->drive;
  place.info = &drives_[found->drive];
  int error = CheckWritable(place);
  if (error != platform::kDosOk) return error;
  const int folder = found->folder.get();
  const std::string host_name = found->HostName(file);
  struct stat st {};
  timespec born{};
  const SysError missing = StatEntry(folder, host_name.c_str(), st, born);
  if (missing.error == EIO || missing.error == ENOMEDIUM) return reporter_->Fail(missing);
  if (missing || st.st_dev != file.device || st.st_ino != file.inode ||
      born.tv_sec != file.born.tv_sec || born.tv_nsec != file.born.tv_nsec ||
      !S_ISREG(st.st_mode)) {
    return platform::kDosFileNotFound;
  }
  // Read-only as DOS shows it: no write permission for the owner.
  if ((st.st_mode & S_IWUSR) == 0 || IsInUse(folder, host_name, st.st_ino)) {
    return platform::kDosAccessDenied;
  }
  if (unlinkat(folder, host_name.c_str(), 0) != 0) {
    const SysError failure = SysError::Last("unlinkat");
    folders_.Drop(folder);
    return reporter_->Fail(failure);
  }
  folders_.Removed(folder, host_name, &found->stamp);
  memory_.Forget(st.st_dev, st.st_ino);
  return platform::kDosOk;
}

int LinuxDos::RenameFile(std::string_view from, std::string_view to) {
  Place source_place;
  Target source;
  int error = LocateTarget(from, source_place, source);
  if (error != platform::kDosOk) return error;
  if (!source.exists) return platform::kDosFileNotFound;
  // DOS renames a read-only file: only writing, truncating and deleting it are refused.
  if (IsCurrentDirectory(source_place)) return platform::kDosAccessDenied;
  Place place;
  Target target;
  error = LocateTarget(to, place, target);
  if (error != platform::kDosOk) return error;
  if (place.drive != source_place.drive) return platform::kDosNotSameDevice;
  if (target.exists || target.blocked || !IsShortName(target.name, false) ||
      IsDeviceName(target.name) || !AdoptHostName(target) || target.host_name != target.name) {
    return platform::kDosAccessDenied;
  }
  error = CheckWritable(place);
  if (error != platform::kDosOk) return error;
  if (IsInUse(source.Dir(), source.host_name, source.details.inode)) {
    return platform::kDosAccessDenied;
  }
  // The data reach the disk before the file takes its new name, and the new name before the
  // call returns (a backup is made before its file's name is given to a new one).
  // A file that cannot be opened (a folder) is renamed without the sync.
  const Fd data = CheckRegular(OpenBeneath(source_place.root, source.Relative(),
                                           O_RDONLY | O_NONBLOCK | O_NOCTTY))
                      .value;
  // A file whose data cannot be synced is renamed all the same: the rename is what was asked.
  if (data.valid()) (void)SyncData(data.get());
  const SysError failure = RenameNoReplace(source, target);
  if (failure) {
    folders_.Drop(source.Dir());
    folders_.Drop(target.Dir());
    return reporter_->Fail(failure);
  }
  SyncFolder(target.Dir());
  folders_.Moved(source.Dir(), source.host_name, target.Dir(), target.host_name);
  return platform::kDosOk;
}

// renameat2 with RENAME_NOREPLACE; where the file system lacks it, a link under the new name
// (which fails when the name exists) and the old name's removal.
SysError LinuxDos::RenameNoReplace(const Target& source, const Target& target) {
  const int from = source.Dir();
  const int to = target.Dir();
  if (renameat2(from, source.host_name.c_str(), to, target.host_name.c_str(), RENAME_NOREPLACE) ==
      0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return SysError::Last("renameat2");
  // A folder cannot be linked: without renameat2 it is not renamed.
  if (source.details.is_directory) return SysError{EINVAL, "renameat2"};
  if (linkat(from, source.host_name.c_str(), to, target.host_name.c_str(), 0) != 0) {
    return SysError::Last("linkat");
  }
  if (unlinkat(from, source.host_name.c_str(), 0) != 0) {
    const SysError failure = SysError::Last("unlinkat");
    unlinkat(to, target.host_name.c_str(), 0);
    return failure;
  }
  return {};
}

std::unique_ptr<platform::FolderHold> LinuxDos::HoldFolder(std::string_view path, int& error) {
  struct Hold : platform::FolderHold {
    FolderLock lock;
  };
  error = platform::kDosOk;
  auto hold = std::make_unique<Hold>();
  Place place;
  Target target;
  // A path that leads nowhere holds nothing: the calls under the hold fail on their own.
  if (LocateTarget(path, place, target) != platform::kDosOk) return hold;
  if (!hold->lock.Take(target.Dir())) {
    error = platform::kDosAccessDenied;
    return nullptr;
  }
  return hold;
}

bool LinuxDos::FileExists(std::string_view path) {
  Place place;
  Target target;
  if (LocateTarget(path, place, target) != platform::kDosOk) return false;
  return target.exists && !target.details.is_directory;
}

bool LinuxDos::IsAlias(std::string_view path) {
  Place place;
  Target target;
  if (LocateTarget(path, place, target) != platform::kDosOk) return false;
  return (target.exists || target.blocked) &&
         UpperAscii(target.host_name) != UpperAscii(target.name);
}

}  // namespace torbel::host::dos
