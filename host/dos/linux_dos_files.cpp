// Opening, creating, deleting and renaming files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/dos/dos_names.h"
#include "host/dos/linux_dos_impl.h"

namespace torbel::host::dos {

namespace {

bool IsReadOnly(const Target& target) {
  return (target.details.attributes & platform::kAttrReadOnly) != 0;
}

}  // namespace

// A regular file, opened without blocking on a pipe or device that took its place.
Fd CheckRegular(Fd fd) {
  struct stat st {};
  if (!fd.valid()) return fd;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EACCES;
    return Fd();
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A new name given by the device takes the host file that equals it ignoring case, when
// exactly one such file exists (or one equals it byte for byte); it is ambiguous otherwise.
bool AdoptHostName(Target& target) {
  const std::vector<std::string>& same = target.names->SameIgnoringCase(target.name);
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
  Fd fd = CheckRegular(
      OpenBeneath(place.root.get(), target.Relative(), access | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    error = reporter_->Fail(errno);
    return nullptr;
  }
  return MakeFile(std::move(fd), write, place.info->read_only);
}

std::unique_ptr<platform::File> LinuxDos::CreateFile(std::string_view path, uint8_t attributes,
                                                     int& error) {
  Place place;
  Target target;
  error = LocateTarget(path, place, target);
  if (error != platform::kDosOk) return nullptr;
  if (!target.exists && !target.blocked &&
      (!IsShortName(target.name, false) || !AdoptHostName(target))) {
    error = platform::kDosAccessDenied;
    return nullptr;
  }
  if (target.host_name != target.name && !target.exists && !target.blocked) {
    if (ReadDetails(place.root.get(), target.directory.get(), target.directory_rel,
                    target.host_name, memory_, target.details) == 0) {
      target.exists = true;
    }
  }
  if (target.blocked || (target.exists && (target.details.is_directory || IsReadOnly(target)))) {
    error = platform::kDosAccessDenied;
    return nullptr;
  }
  error = CheckWritable(place);
  if (error != platform::kDosOk) return nullptr;
  const bool new_entry = target.names->FindHost(target.host_name) == nullptr;
  Fd fd = CheckRegular(OpenBeneath(place.root.get(), target.Relative(),
                                   O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, 0666));
  if (!fd.valid()) {
    const int failure = errno;
    folders_.Drop(target.directory.get());
    error = reporter_->Fail(failure, platform::kDosPathNotFound);
    return nullptr;
  }
  if (new_entry) folders_.Added(target.directory.get(), target.host_name);
  if ((attributes & platform::kAttrReadOnly) != 0) {
    struct stat st {};
    if (fstat(fd.get(), &st) == 0) fchmod(fd.get(), st.st_mode & 07555);
  }
  WriteAttributes(fd.get(), attributes | platform::kAttrArchive, memory_);
  return MakeFile(std::move(fd), true, false);
}

int LinuxDos::DeleteFile(std::string_view path) {
  Place place;
  Target target;
  int error = LocateTarget(path, place, target);
  if (error != platform::kDosOk) return error;
  if (!target.exists) return platform::kDosFileNotFound;
  if (target.details.is_directory || IsReadOnly(target)) return platform::kDosAccessDenied;
  error = CheckWritable(place);
  if (error != platform::kDosOk) return error;
  if (unlinkat(target.directory.get(), target.host_name.c_str(), 0) != 0) {
    const int failure = errno;
    folders_.Drop(target.directory.get());
    return reporter_->Fail(failure);
  }
  folders_.Removed(target.directory.get(), target.host_name);
  memory_.Forget(target.details.device, target.details.inode);
  return platform::kDosOk;
}

int LinuxDos::RenameFile(std::string_view from, std::string_view to) {
  Place source_place;
  Target source;
  int error = LocateTarget(from, source_place, source);
  if (error != platform::kDosOk) return error;
  if (!source.exists) return platform::kDosFileNotFound;
  if (IsReadOnly(source) || IsCurrentDirectory(source_place)) return platform::kDosAccessDenied;
  Place place;
  Target target;
  error = LocateTarget(to, place, target);
  if (error != platform::kDosOk) return error;
  if (place.drive != source_place.drive) return platform::kDosNotSameDevice;
  if (target.exists || target.blocked || !IsShortName(target.name, false) ||
      !AdoptHostName(target) || target.host_name != target.name) {
    return platform::kDosAccessDenied;
  }
  error = CheckWritable(place);
  if (error != platform::kDosOk) return error;
  if (renameat2(source.directory.get(), source.host_name.c_str(), target.directory.get(),
                target.host_name.c_str(), RENAME_NOREPLACE) != 0) {
    const int failure = errno;
    folders_.Drop(source.directory.get());
    folders_.Drop(target.directory.get());
    return reporter_->Fail(failure);
  }
  folders_.Removed(source.directory.get(), source.host_name);
  folders_.Added(target.directory.get(), target.host_name);
  return platform::kDosOk;
}

bool LinuxDos::FileExists(std::string_view path) {
  Place place;
  Target target;
  if (LocateTarget(path, place, target) != platform::kDosOk) return false;
  return target.exists && !target.details.is_directory;
}

}  // namespace torbel::host::dos
