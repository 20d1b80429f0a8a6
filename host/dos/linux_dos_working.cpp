// SPDX-License-Identifier: GPL-3.0-or-later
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

constexpr int kSettleTries = 3;

}  // namespace

// The name is made exclusively, so the file system itself says whether a file of that name
// exists, whatever the folder's names showed before: kDosFileExists when one does.
int LinuxDos::CreateTarget(Target& target, WorkingPlace& where) {
  SysResult<Fd> reserved = ReserveName(target.Dir(), target.host_name, where.marker);
  const SysError failure = reserved.error;
  Fd fd = std::move(reserved.value);
  folders_.Drop(target.Dir());
  if (!fd.valid()) return reporter_->Fail(failure, platform::kDosPathNotFound);
  struct stat st {};
  if (fstat(fd.get(), &st) == 0) where.created = FileIdentity{st.st_dev, st.st_ino};
  return platform::kDosOk;
}

// The checks of a create that replaces, then the target made (a new name) or opened for writing
// (an existing file), which changes nothing in it. A name taken or freed behind this layer's
// back since the folder was read is looked up again.
int LinuxDos::SettleTarget(const Place& place, Target& target, WorkingPlace& where) {
  for (int i = 0; i < kSettleTries; ++i) {
    if (i > 0) {
      folders_.Drop(target.Dir());
      const int error = FindInFolder(place, target, true);
      if (error != platform::kDosOk) return error;
    }
    const int error = CheckCreate(place, target, true);
    if (error != platform::kDosOk) return error;
    if (!target.exists) {
      const int made = CreateTarget(target, where);
      if (made != platform::kDosFileExists) return made;
      continue;
    }
    const SysResult<Fd> fd =
        CheckRegular(OpenBeneath(place.root, target.Relative(), O_RDWR | O_NONBLOCK | O_NOCTTY));
    if (fd) return platform::kDosOk;
    // Gone since the folder was read: looked up again.
    if (fd.error.error != ENOENT) return reporter_->Fail(fd.error);
  }
  return platform::kDosAccessDenied;
}

// What a server killed while it received into the folder left there goes at the first receive
// into it; the start-up has done the same for the root and current directory of each drive.
void LinuxDos::SweepFolderOnce(int folder) {
  struct stat st {};
  if (fstat(folder, &st) != 0 || !swept_folders_.insert({st.st_dev, st.st_ino}).second) return;
  if (dos::RemoveStaleWorkingFiles(folder)) folders_.Drop(folder);
}

std::unique_ptr<platform::WorkingFile> LinuxDos::CreateWorkingFile(std::string_view path,
                                                                   int& error) {
  Place place;
  Target target;
  error = LocateTarget(path, place, target);
  if (error != platform::kDosOk) return nullptr;
  error = CheckWritable(place);
  if (error != platform::kDosOk) return nullptr;
  SweepFolderOnce(target.Dir());
  WorkingPlace where;
  error = SettleTarget(place, target, where);
  if (error != platform::kDosOk) return nullptr;
  std::string hidden_name;
  SysResult<Fd> made = MakeWorkingFd(target.Dir(), hidden_name);
  Fd fd = std::move(made.value);
  where.directory = target.TakeDirectory();
  where.target = target.host_name;
  if (!fd.valid()) {
    const SysError failure = made.error;
    // Closing it unused removes the target made for it.
    LinuxWorkingFile unused(Fd(), std::move(where), "", reporter_);
    error = reporter_->Fail(failure);
    return nullptr;
  }
  // The data are never more open to others than the file they replace.
  if (target.exists) TakeOwnerAndMode(fd.get(), target.details);
  WriteAttributes(fd.get(), platform::kAttrArchive, memory_);
  return std::make_unique<LinuxWorkingFile>(std::move(fd), std::move(where), std::move(hidden_name),
                                            reporter_);
}

}  // namespace torbel::host::dos
