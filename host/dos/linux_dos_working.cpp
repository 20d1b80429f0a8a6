// Working files: a received file is built beside its target and replaces it only when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/dos/dos_names.h"
#include "host/dos/linux_dos_impl.h"
#include "host/dos/working_file.h"

namespace torbel::host::dos {

namespace {

constexpr int kSettleTries = 2;

bool Replaceable(const Target& target) {
  return target.exists && !target.blocked && !target.details.is_directory &&
         (target.details.attributes & platform::kAttrReadOnly) == 0;
}

}  // namespace

// The name is made with O_EXCL, so the file system itself says whether a file of that name
// exists, whatever the folder's names showed before.
int LinuxDos::CreateTarget(const Place& place, Target& target, WorkingPlace& where) {
  if (!IsShortName(target.name, false) || !AdoptHostName(target)) {
    return platform::kDosAccessDenied;
  }
  const std::string tried = target.host_name;
  Fd fd(openat(target.directory.get(), tried.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  const int failure = fd.valid() ? 0 : errno;
  folders_.Drop(target.directory.get());
  if (fd.valid()) {
    struct stat st {};
    if (fstat(fd.get(), &st) == 0) where.created = FileIdentity{st.st_dev, st.st_ino};
    return platform::kDosOk;
  }
  if (failure != EEXIST) return reporter_->Fail(failure, platform::kDosPathNotFound);
  // Taken by an entry the folder's names did not show: it is settled as an existing one.
  const int error = FindInFolder(place, target, true);
  if (error != platform::kDosOk || target.exists || target.blocked) return error;
  target.host_name = tried;
  const int details = ReadDetails(place.root.get(), target.directory.get(), target.directory_rel,
                                  tried, memory_, target.details);
  target.exists = details == 0;
  target.blocked = details != 0;
  return platform::kDosOk;
}

int LinuxDos::SettleTarget(const Place& place, Target& target, WorkingPlace& where) {
  for (int i = 0; i < kSettleTries; ++i) {
    if (!target.exists && !target.blocked) {
      const int error = CreateTarget(place, target, where);
      if (error != platform::kDosOk || where.created) return error;
    }
    if (!Replaceable(target)) return platform::kDosAccessDenied;
    // DOS replaces only what it could open for writing; opening it changes nothing.
    Fd fd = CheckRegular(
        OpenBeneath(place.root.get(), target.Relative(), O_RDWR | O_NONBLOCK | O_NOCTTY));
    if (fd.valid()) return platform::kDosOk;
    const int failure = errno;
    if (failure != ENOENT) return reporter_->Fail(failure);
    // Removed behind this layer's back since the folder's names were read: look again.
    folders_.Drop(target.directory.get());
    const int error = FindInFolder(place, target, true);
    if (error != platform::kDosOk) return error;
  }
  return platform::kDosAccessDenied;
}

std::unique_ptr<platform::WorkingFile> LinuxDos::CreateWorkingFile(std::string_view path,
                                                                   int& error) {
  Place place;
  Target target;
  error = LocateTarget(path, place, target);
  if (error != platform::kDosOk) return nullptr;
  error = CheckWritable(place);
  if (error != platform::kDosOk) return nullptr;
  WorkingPlace where;
  error = SettleTarget(place, target, where);
  if (error != platform::kDosOk) return nullptr;
  std::string hidden_name;
  Fd fd = MakeWorkingFd(target.directory.get(), hidden_name);
  where.directory = std::move(target.directory);
  where.target = target.host_name;
  if (!fd.valid()) {
    const int failure = errno;
    // Closing it unused removes the target made for it.
    LinuxWorkingFile unused(Fd(), std::move(where), "", reporter_);
    error = reporter_->Fail(failure);
    return nullptr;
  }
  WriteAttributes(fd.get(), platform::kAttrArchive, memory_);
  return std::make_unique<LinuxWorkingFile>(std::move(fd), std::move(where), std::move(hidden_name),
                                            reporter_);
}

}  // namespace torbel::host::dos
