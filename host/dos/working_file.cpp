// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/working_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <vector>

namespace torbel::host::dos {

namespace {

constexpr std::string_view kWorkingPrefix = ".torbel-working-";
constexpr int kNameTries = 100;

// Unique among servers by the process id and within one by the counter; O_EXCL settles the
// rest (a name left by a server that was killed).
std::string NextHiddenName() {
  static std::atomic<uint32_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::string(kWorkingPrefix) + std::to_string(getpid()) + "-" + std::to_string(counter++) +
         "-" + std::to_string(now.tv_nsec);
}

bool SameFile(int directory, const std::string& name, const FileIdentity& identity) {
  struct stat st {};
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return st.st_dev == identity.device && st.st_ino == identity.inode && S_ISREG(st.st_mode) &&
         st.st_size == 0;
}

// The file systems that refuse O_TMPFILE say so in one of these ways.
bool NoTmpfileSupport(int error) {
  return error == EOPNOTSUPP || error == EISDIR;
}

// The owner and mode of the target as it is now, when it is a regular file.
bool CurrentTarget(int directory, const std::string& name, EntryDetails& details) {
  struct stat st {};
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  details.mode = st.st_mode;
  details.owner = st.st_uid;
  details.group = st.st_gid;
  return true;
}

FileAccess WritableAccess() {
  FileAccess access;
  access.writable = true;
  return access;
}

}  // namespace

bool IsWorkingName(std::string_view host_name) {
  return host_name.substr(0, kWorkingPrefix.size()) == kWorkingPrefix;
}

namespace {

// Calls `visit` with each name in the folder open as `directory`, in directory order, and the
// inode the folder gives it. False when the folder cannot be read.
template <typename Visit>
bool ForEachName(int directory, Visit visit) {
  const int copy = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    if (copy >= 0) close(copy);
    return false;
  }
  // The copy shares the folder's read position, which a pass before may have left at the end.
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) visit(std::string_view(entry->d_name), entry->d_ino);
  closedir(dir);
  return true;
}

// Whether a working name is one whose server is gone.
bool OfAServerThatIsGone(std::string_view name) {
  const std::string_view rest = name.substr(kWorkingPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  const bool parsed =
      error == std::errc() && end != rest.data() && end != rest.data() + rest.size();
  if (!parsed || *end != '-' || pid <= 0) return false;
  return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

// The empty file with exactly two names, a working name and a target's, that ReserveName made.
bool IsReservation(int directory, std::string_view name, FileIdentity* identity = nullptr) {
  struct stat st {};
  if (fstatat(directory, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_nlink != 2 || st.st_size != 0) {
    return false;
  }
  if (identity != nullptr) *identity = FileIdentity{st.st_dev, st.st_ino};
  return true;
}

// Removes the target names that share an inode of `reserved` while they are the empty file.
bool RemoveReservedTargets(int directory, const std::vector<FileIdentity>& reserved) {
  std::vector<std::string> targets;
  ForEachName(directory, [&](std::string_view name, ino_t inode) {
    if (IsWorkingName(name)) return;
    for (const FileIdentity& file : reserved) {
      FileIdentity found;
      if (file.inode == inode && IsReservation(directory, name, &found) &&
          found.device == file.device && found.inode == file.inode) {
        targets.emplace_back(name);
      }
    }
  });
  for (const std::string& name : targets) unlinkat(directory, name.c_str(), 0);
  return !targets.empty();
}

}  // namespace

bool RemoveStaleWorkingFiles(int directory) {
  std::vector<std::string> stale;
  std::vector<FileIdentity> reserved;
  ForEachName(directory, [&](std::string_view name, ino_t) {
    if (!IsWorkingName(name) || !OfAServerThatIsGone(name)) return;
    const std::string stale_name(name);
    if (IsInUse(directory, stale_name)) return;
    FileIdentity identity;
    if (IsReservation(directory, name, &identity)) reserved.push_back(identity);
    stale.push_back(stale_name);
  });
  // The targets first: a clean-up that is itself cut short leaves their working names for the
  // next one.
  const bool removed = !reserved.empty() && RemoveReservedTargets(directory, reserved);
  for (const std::string& name : stale) unlinkat(directory, name.c_str(), 0);
  return removed;
}

SysResult<Fd> ReserveName(int directory, const std::string& name, std::string& marker) {
  constexpr int kFlags =
      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  marker.clear();
  for (int i = 0; i < kNameTries; ++i) {
    const std::string hidden = NextHiddenName();
    Fd fd(openat(directory, hidden.c_str(), kFlags, 0666));
    if (!fd.valid() && errno == EEXIST) continue;
    if (!fd.valid()) break;
    if (linkat(directory, hidden.c_str(), directory, name.c_str(), 0) == 0) {
      marker = hidden;
      return {std::move(fd), {}};
    }
    const SysError failure = SysError::Last("linkat");
    unlinkat(directory, hidden.c_str(), 0);
    if (failure.error == EEXIST) return {Fd(), failure};
    break;
  }
  // No working name or no hard link here: the target alone, as the file system allows it.
  Fd fd(openat(directory, name.c_str(), kFlags, 0666));
  if (!fd.valid()) return {std::move(fd), SysError::Last("openat")};
  return {std::move(fd), {}};
}

SysResult<Fd> MakeWorkingFd(int directory, std::string& hidden_name, bool nameless) {
  hidden_name.clear();
  if (nameless) {
    Fd fd(openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (fd.valid()) {
      LockInUse(fd.get());
      return {std::move(fd), {}};
    }
    if (!NoTmpfileSupport(errno)) return {Fd(), SysError::Last("openat")};
  }
  for (int i = 0; i < kNameTries; ++i) {
    const std::string name = NextHiddenName();
    Fd fd(
        openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) {
      LockInUse(fd.get());
      hidden_name = name;
      return {std::move(fd), {}};
    }
    if (errno != EEXIST) return {Fd(), SysError::Last("openat")};
  }
  return {Fd(), SysError{EEXIST, "openat"}};
}

LinuxWorkingFile::LinuxWorkingFile(Fd fd, WorkingPlace place, std::string hidden_name,
                                   std::shared_ptr<CriticalReporter> reporter)
    : data_(Fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)), WritableAccess(), reporter),
      keep_(std::move(fd)),
      mark_(MarkInUse(keep_.get(), place.directory.get())),
      place_(std::move(place)),
      hidden_name_(std::move(hidden_name)),
      reporter_(std::move(reporter)) {}

LinuxWorkingFile::~LinuxWorkingFile() {
  Close();
}

SysError LinuxWorkingFile::LinkIn() {
  // linkat through /proc needs no privilege; AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH but works
  // where /proc is not mounted.
  const std::string proc = "/proc/self/fd/" + std::to_string(keep_.get());
  for (int i = 0; i < kNameTries; ++i) {
    const std::string name = NextHiddenName();
    int done =
        linkat(AT_FDCWD, proc.c_str(), place_.directory.get(), name.c_str(), AT_SYMLINK_FOLLOW);
    if (done != 0 && errno == ENOENT) {
      done = linkat(keep_.get(), "", place_.directory.get(), name.c_str(), AT_EMPTY_PATH);
    }
    if (done == 0) {
      hidden_name_ = name;
      return {};
    }
    if (errno != EEXIST) return SysError::Last("linkat");
  }
  return SysError{EEXIST, "linkat"};
}

// The file takes the owner and mode of the file it replaces as that is now. Its DOS attributes
// are those of any file it may replace: only archive, since a read-only, hidden or system
// target is refused when the working file is made.
void LinuxWorkingFile::TakeTraits() {
  EntryDetails details;
  if (CurrentTarget(place_.directory.get(), place_.target, details)) {
    TakeOwnerAndMode(keep_.get(), details);
  }
}

// In order: the data reach the disk, the file gets its name, the folder's entry reaches the
// disk. A power loss at any point leaves the old file or the complete new one. Other servers
// are held off the folder meanwhile, and a target that one of them is still writing (a stream
// it receives) is not replaced.
int LinuxWorkingFile::Replace() {
  if (ended_) return platform::kDosInvalidFunction;
  if (!data_.Close()) {
    Close();
    return platform::kDosAccessDenied;
  }
  FolderLock hold;
  SysError failure;
  if (!hold.Take(place_.directory.get()) || IsInUse(place_.directory.get(), place_.target)) {
    failure = SysError{EBUSY, "flock"};  // another server holds the folder or writes the target
  }
  if (!failure) TakeTraits();
  if (!failure) failure = SyncData(keep_.get());
  if (!failure && hidden_name_.empty()) failure = LinkIn();
  if (!failure && renameat(place_.directory.get(), hidden_name_.c_str(), place_.directory.get(),
                           place_.target.c_str()) != 0) {
    failure = SysError::Last("renameat");
  }
  if (failure) {
    Close();
    return reporter_->Fail(failure);
  }
  // The name's reservation goes with the same sync of the folder.
  RemoveMarker();
  SyncFolder(place_.directory.get());
  hidden_name_.clear();
  place_.created.reset();
  ended_ = true;
  keep_.Reset();
  mark_.Reset();
  return platform::kDosOk;
}

void LinuxWorkingFile::RemoveCreatedTarget() {
  if (!place_.created) return;
  // Another server may have put its own file in place of the empty one made here.
  if (SameFile(place_.directory.get(), place_.target, *place_.created)) {
    unlinkat(place_.directory.get(), place_.target.c_str(), 0);
  }
  place_.created.reset();
}

// After the target: a server stopped between the two leaves a working name alone, which the
// clean-up of stale working files removes.
void LinuxWorkingFile::RemoveMarker() {
  if (!place_.marker.empty()) unlinkat(place_.directory.get(), place_.marker.c_str(), 0);
  place_.marker.clear();
}

bool LinuxWorkingFile::Close() {
  if (ended_) return true;
  ended_ = true;
  data_.Close();
  if (!hidden_name_.empty()) unlinkat(place_.directory.get(), hidden_name_.c_str(), 0);
  hidden_name_.clear();
  keep_.Reset();
  mark_.Reset();
  RemoveCreatedTarget();
  RemoveMarker();
  return true;
}

}  // namespace torbel::host::dos
