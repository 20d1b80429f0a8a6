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

void RemoveStaleWorkingFiles(int directory) {
  const int copy = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    if (copy >= 0) close(copy);
    return;
  }
  std::vector<std::string> stale;
  while (struct dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!IsWorkingName(name)) continue;
    const std::string_view rest = name.substr(kWorkingPrefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    const bool parsed =
        error == std::errc() && end != rest.data() && end != rest.data() + rest.size();
    if (!parsed || *end != '-' || pid <= 0) continue;
    if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (!IsInUse(directory, std::string(name))) stale.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : stale) unlinkat(directory, name.c_str(), 0);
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

bool LinuxWorkingFile::Close() {
  if (ended_) return true;
  ended_ = true;
  data_.Close();
  if (!hidden_name_.empty()) unlinkat(place_.directory.get(), hidden_name_.c_str(), 0);
  hidden_name_.clear();
  keep_.Reset();
  mark_.Reset();
  RemoveCreatedTarget();
  return true;
}

}  // namespace torbel::host::dos
