// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <string_view>

#include "host/dos/dos_attrib.h"
#include "host/dos/working_file.h"
#include "platform/dos.h"

namespace torbel::host::dos {

namespace {

bool g_openat2_missing = false;
int g_working_folder = -1;  // the folder a WorkInFolder moved the process to, open as this

std::string ProcFdPath(int fd, const std::string& name) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!name.empty()) path += "/" + name;
  return path;
}

// The bits that the mode and the name give.
uint8_t ModeAttributes(const struct stat& st, const std::string& name) {
  uint8_t bits = 0;
  if (!name.empty() && name[0] == '.') bits |= platform::kAttrHidden;
  if ((st.st_mode & S_IWUSR) == 0) bits |= platform::kAttrReadOnly;
  if (S_ISDIR(st.st_mode)) bits |= platform::kAttrDirectory;
  return bits;
}

// The attribute of the entry `name` of the folder open as `directory_fd`, not following a
// symbolic link; or, with `follow`, of the file open (O_PATH) as `directory_fd` itself. The
// entry is named through /proc: getxattrat (Linux 6.13) would be cheaper, but the service
// unit's system call filter does not know it yet.
ssize_t ReadDosAttrib(int directory_fd, const std::string& name, bool follow, char* value,
                      size_t size) {
  if (!follow && directory_fd == g_working_folder) {
    return lgetxattr(name.c_str(), kDosAttribName, value, size);
  }
  const std::string path = ProcFdPath(directory_fd, follow ? "" : name);
  return follow ? getxattr(path.c_str(), kDosAttribName, value, size)
                : lgetxattr(path.c_str(), kDosAttribName, value, size);
}

uint8_t AttributesOf(int fd, bool follow, const struct stat& st, const std::string& name,
                     const AttributeMemory& memory) {
  uint8_t bits = S_ISDIR(st.st_mode) ? 0 : platform::kAttrArchive;
  char value[64];
  const ssize_t n = ReadDosAttrib(fd, name, follow, value, sizeof value);
  std::optional<uint8_t> stored;
  if (n >= 0) stored = ParseDosAttrib(std::string_view(value, static_cast<size_t>(n)));
  if (!stored) stored = memory.Get(st.st_dev, st.st_ino);
  if (stored)
    bits = *stored & (platform::kAttrHidden | platform::kAttrSystem | platform::kAttrArchive);
  return bits | ModeAttributes(st, name);
}

// Whether a folder beneath the drive ("A/.ssh/B") lies in a host dot-folder: what such a folder
// holds (keys, configuration) is hidden like the folder itself.
bool InHiddenFolder(const std::string& directory) {
  return !directory.empty() && (directory[0] == '.' || directory.find("/.") != std::string::npos);
}

// Where an open folder really is, as the kernel names it; empty when that cannot be read.
std::string RealPathOf(int fd) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(ProcFdPath(fd, "").c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

void FromStat(const struct stat& st, EntryDetails& details) {
  details.is_directory = S_ISDIR(st.st_mode);
  details.size = details.is_directory ? 0 : static_cast<uint64_t>(st.st_size);
  details.modified = st.st_mtime;
  details.mode = st.st_mode;
  details.owner = st.st_uid;
  details.group = st.st_gid;
  details.device = st.st_dev;
  details.inode = st.st_ino;
}

}  // namespace

// The descriptor a call returned, or the failure it left in errno.
SysResult<Fd> Opened(int fd, const char* call) {
  if (fd >= 0) return {Fd(fd), {}};
  return {Fd(), SysError::Last(call)};
}

SysResult<Fd> OpenBeneath(int root, const std::string& relative, int flags, mode_t mode) {
  if (!g_openat2_missing) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    const long fd = syscall(SYS_openat2, root, path, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return Opened(static_cast<int>(fd), "openat2");
    g_openat2_missing = true;
  }
  return OpenBeneathByComponents(root, relative, flags, mode);
}

SysResult<Fd> OpenBeneathByComponents(int root, const std::string& relative, int flags,
                                      mode_t mode) {
  if (relative.empty()) return Opened(openat(root, ".", flags | O_CLOEXEC, mode), "openat");
  Fd current;
  int at = root;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return {Fd(), SysError{EXDEV, "openat"}};
    if (slash == std::string::npos) {
      return Opened(openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode), "openat");
    }
    SysResult<Fd> next =
        Opened(openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), "openat");
    if (!next) return next;
    current = std::move(next.value);
    at = current.get();
    start = slash + 1;
  }
}

std::string JoinHost(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

std::optional<uint8_t> AttributeMemory::Get(dev_t device, ino_t inode) const {
  auto it = attributes_.find({device, inode});
  if (it == attributes_.end()) return std::nullopt;
  return it->second;
}

void AttributeMemory::Set(dev_t device, ino_t inode, uint8_t attributes) {
  attributes_[{device, inode}] = attributes;
}

void AttributeMemory::Forget(dev_t device, ino_t inode) {
  attributes_.erase({device, inode});
}

// getdents64 straight into a buffer of a good size: a folder of 100,000 entries takes a few
// dozen calls, and no name is copied but into the result.
SysError ReadHostNames(int directory, std::string& host_names) {
  host_names.clear();
  if (lseek(directory, 0, SEEK_SET) != 0) return SysError::Last("lseek");
  constexpr size_t kBuffer = 96 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBuffer]);
  for (;;) {
    const long got = syscall(SYS_getdents64, directory, buffer.get(), kBuffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SysError::Last("getdents64");
    if (got == 0) return {};
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || IsWorkingName(name)) continue;
      host_names.append(name).push_back('\0');
    }
  }
}

bool HasEntry(int directory, const std::string& name) {
  struct stat st {};
  return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

SysError StatEntry(int directory, const char* name, struct stat& st, timespec& born) {
  struct statx sx {};
  born = timespec{};
  if (statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    if (errno != ENOSYS) return SysError::Last("statx");
    if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return SysError::Last("fstatat");
    return {};
  }
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  if ((sx.stx_mask & STATX_BTIME) != 0) born = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return {};
}

SysError ReadDetails(int root, int directory_fd, const std::string& directory,
                     const std::string& name, const AttributeMemory& memory, EntryDetails& details,
                     bool dos_attributes) {
  struct stat st {};
  if (const SysError failure = StatEntry(directory_fd, name.c_str(), st, details.born)) {
    return failure;
  }
  int xattr_fd = directory_fd;
  bool follow = false;
  Fd target;
  if (S_ISLNK(st.st_mode)) {
    SysResult<Fd> opened = OpenBeneath(root, JoinHost(directory, name), O_PATH);
    // A link that leads out of the drive is as good as a loop: nothing to show.
    if (!opened) return SysError{opened.error.error == ENOENT ? ENOENT : ELOOP, opened.error.call};
    target = std::move(opened.value);
    if (fstat(target.get(), &st) != 0) return SysError::Last("fstat");
    xattr_fd = target.get();
    follow = true;
  }
  // A device, a pipe or a socket is no file of the drive.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return SysError{EACCES, "statx"};
  FromStat(st, details);
  details.symbolic_link = follow;
  details.attributes =
      dos_attributes ? AttributesOf(xattr_fd, follow, st, name, memory) : ModeAttributes(st, name);
  if (InHiddenFolder(directory)) details.attributes |= platform::kAttrHidden;
  return {};
}

bool LiesInHiddenFolder(int root, int directory) {
  if (directory == root) return false;
  const std::string drive = RealPathOf(root);
  const std::string folder = RealPathOf(directory);
  if (drive.empty() || folder.empty()) return false;
  const std::string prefix = drive == "/" ? drive : drive + "/";
  if (folder.compare(0, prefix.size(), prefix) != 0) return false;
  return InHiddenFolder(folder.substr(prefix.size()));
}

SysError StatOpen(int fd, EntryDetails& details) {
  struct stat st {};
  if (fd < 0) return SysError{EBADF, "fstat"};
  if (fstat(fd, &st) != 0) return SysError::Last("fstat");
  FromStat(st, details);
  return {};
}

void WriteAttributes(int fd, uint8_t attributes, AttributeMemory& memory) {
  const uint8_t kept =
      attributes & (platform::kAttrHidden | platform::kAttrSystem | platform::kAttrArchive);
  const std::string value = FormatDosAttrib(kept);
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  if (fsetxattr(fd, kDosAttribName, value.data(), value.size(), 0) == 0) {
    memory.Forget(st.st_dev, st.st_ino);
    return;
  }
  memory.Set(st.st_dev, st.st_ino, kept);
}

}  // namespace torbel::host::dos

namespace torbel::host::dos {

namespace {

// The byte of a folder whose lock marks the file `inode` in use. Inode numbers that differ only
// in the top bit share a byte: such a file is at worst seen in use when it is not.
off_t MarkOffset(ino_t inode) {
  return static_cast<off_t>(static_cast<uint64_t>(inode) & 0x7fff'ffff'ffff'ffffULL);
}

// Whether another descriptor holds an exclusive flock on the file: it is opened for the probe.
bool IsLockedByFlock(int directory, const std::string& name) {
  constexpr int kProbe = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Fd fd(openat(directory, name.c_str(), O_RDONLY | kProbe));
  if (!fd.valid() && errno == EACCES) fd = Fd(openat(directory, name.c_str(), O_WRONLY | kProbe));
  if (!fd.valid()) return false;
  return flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

void LockInUse(int fd) {
  flock(fd, LOCK_EX | LOCK_NB);
}

Fd MarkInUse(int fd, int directory) {
  LockInUse(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fd();
  Fd mark(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!mark.valid()) return mark;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = MarkOffset(st.st_ino);
  lock.l_len = 1;
  if (fcntl(mark.get(), F_OFD_SETLK, &lock) != 0) mark.Reset();
  return mark;
}

bool IsInUse(int directory, const std::string& name, ino_t inode) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = MarkOffset(inode);
  probe.l_len = 1;
  if (fcntl(directory, F_OFD_GETLK, &probe) == 0) return probe.l_type != F_UNLCK;
  // A folder that takes no locks, or one open only as a path: the file itself is probed.
  return IsLockedByFlock(directory, name);
}

bool IsInUse(int directory, const std::string& name) {
  struct stat st {};
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return IsInUse(directory, name, st.st_ino) || IsLockedByFlock(directory, name);
}

WorkInFolder::WorkInFolder(int directory) {
  if (g_working_folder >= 0) return;
  previous_ = Fd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!previous_.valid()) return;
  if (fchdir(directory) != 0) {
    previous_.Reset();
    return;
  }
  g_working_folder = directory;
}

// A folder the process can no longer go back to leaves it working in the drive's folder; the
// layer names no file by a relative path, so only the programs it starts would notice.
WorkInFolder::~WorkInFolder() {
  if (!previous_.valid()) return;
  g_working_folder = -1;
  if (fchdir(previous_.get()) != 0) return;
}

bool FolderLock::Take(int directory) {
  constexpr int kTries = 500;
  constexpr long kPauseNs = 2'000'000;
  lock_ = Fd(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock_.valid()) return true;
  // A hold lasts a few calls; a short sleep between tries keeps the wait in the kernel without
  // trusting a peer that stopped while holding it.
  for (int i = 0; i < kTries; ++i) {
    if (flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return true;
    const timespec pause{0, kPauseNs};
    nanosleep(&pause, nullptr);
  }
  lock_.Reset();
  return false;
}

// Owner first: a change of owner clears set-id bits that a mode might carry. A file that already
// has the owner and group is left alone: a sandboxed service may not change owners at all.
void TakeOwnerAndMode(int fd, const EntryDetails& details) {
  struct stat now {};
  const bool same =
      fstat(fd, &now) == 0 && now.st_uid == details.owner && now.st_gid == details.group;
  if (!same && fchown(fd, details.owner, details.group) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), details.group) != 0) {
    // Neither may be set here: the file keeps this process's owner and group.
  }
  fchmod(fd, details.mode & 0777);
}

void SyncFolder(int directory) {
  fsync(directory);
}

SysError SyncData(int fd) {
  if (fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS) return {};
  return SysError::Last("fdatasync");
}

}  // namespace torbel::host::dos
