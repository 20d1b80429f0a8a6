// SPDX-License-Identifier: GPL-3.0-or-later
// The host file system beneath one drive folder: descriptors, resolution that never leaves the
// folder, the names in a folder, and the details of an entry.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/fd.h"
#include "net/sys_error.h"

namespace torbel::host::dos {

using torbel::net::Fd;
using torbel::net::SysError;
using torbel::net::SysResult;

// Opens `relative` ("A/B/C", "" for the folder itself) beneath the folder open as `root`: no
// '..', no absolute symbolic link and no relative one that climbs out is followed (openat2
// RESOLVE_BENEATH; without it, each component is opened with O_NOFOLLOW, so no symbolic link is
// followed at all). The descriptor, or the call that failed (EXDEV for a component that climbs).
SysResult<Fd> OpenBeneath(int root, const std::string& relative, int flags, mode_t mode = 0);
// The same, always by the component walk.
SysResult<Fd> OpenBeneathByComponents(int root, const std::string& relative, int flags,
                                      mode_t mode = 0);

// "A/B" + "C" -> "A/B/C"; "" + "C" -> "C".
std::string JoinHost(const std::string& directory, const std::string& name);

// The DOS attributes kept in memory for files on file systems without extended attributes.
class AttributeMemory {
 public:
  std::optional<uint8_t> Get(dev_t device, ino_t inode) const;
  void Set(dev_t device, ino_t inode, uint8_t attributes);
  void Forget(dev_t device, ino_t inode);

 private:
  std::map<std::pair<dev_t, ino_t>, uint8_t> attributes_;
};

// One pass over the folder open as `directory`: its names in directory order, each ended by a
// NUL, '.', '..' and working files left out. The call that failed, if one did.
SysError ReadHostNames(int directory, std::string& host_names);

// Whether the folder open as `directory` has an entry `name`, of whatever kind.
[[nodiscard]] bool HasEntry(int directory, const std::string& name);

struct EntryDetails {
  bool is_directory = false;
  uint64_t size = 0;
  time_t modified = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  dev_t device = 0;
  ino_t inode = 0;
  uint8_t attributes = 0;      // DOS bits, read-only and directory included
  bool symbolic_link = false;  // reached through a symbolic link: the rest are its target's
  timespec born{};             // the entry's birth time; zero where the file system keeps none
};

// lstat of the entry `name` of the folder open as `directory`, with its birth time, which tells
// a file from a later one that was given its freed inode number. The call that failed, if one
// did.
SysError StatEntry(int directory, const char* name, struct stat& st, timespec& born);

// The details of the entry `name` of the folder `directory` (open as `directory_fd`) of the
// drive open as `root`: a regular file or a directory reached without leaving the drive (a
// symbolic link that leads out, a device or a pipe has none). Without `dos_attributes` only the
// bits the file's mode and name give are set (read-only, directory, hidden for a dot-name), not
// those kept in an extended attribute. The call that failed, if one did (EACCES for an entry of
// another kind, ELOOP for a link that leads out).
SysError ReadDetails(int root, int directory_fd, const std::string& directory,
                     const std::string& name, const AttributeMemory& memory, EntryDetails& details,
                     bool dos_attributes = true);

// Whether the open folder `directory` of the drive open as `root` really lies in a host
// dot-folder, also when the device's path reached it through a host symbolic link ("keys" to
// ".ssh"): what it holds is hidden like the folder. False when the places cannot be read.
bool LiesInHiddenFolder(int root, int directory);

// The details of an open directory or file, without its DOS attributes. The call that failed,
// if one did.
SysError StatOpen(int fd, EntryDetails& details);

// Stores hidden, system and archive for the open file or directory: in user.DOSATTRIB, or in
// memory where the file system keeps no extended attributes.
void WriteAttributes(int fd, uint8_t attributes, AttributeMemory& memory);

// A file this layer writes is in use while it is open, as DOS with file sharing keeps a file
// that a program writes from being deleted, renamed or replaced by another. Servers sharing a
// folder see each other's files in use; so does this one, through another descriptor.
//
// The mark is a read lock (an open file description lock) on the byte at the file's inode number
// of a descriptor of the folder `directory` that holds the file, opened for the mark and
// returned: keep it open as long as the file. A check then asks the folder it has open about one
// byte, without opening the file. The lock belongs to the open descriptor, so a server that
// ends in any way leaves no mark behind. The file's own descriptor also takes an exclusive
// flock, the mark of servers that probe the file itself. An invalid Fd where the folder takes no
// locks (the flock is then the only mark).
Fd MarkInUse(int fd, int directory);
// The flock alone, for a file whose name no other server acts on while it is open.
void LockInUse(int fd);
// Whether another open descriptor holds the file `name`, inode `inode`, of the folder
// `directory` (open for reading) in use. One call where the folder takes locks.
[[nodiscard]] bool IsInUse(int directory, const std::string& name, ino_t inode);
// The same for a name whose inode is not known yet, by either mark: the file is probed as well.
[[nodiscard]] bool IsInUse(int directory, const std::string& name);

// While it lives, the process works in the folder open as `directory`, so that ReadDetails reads
// the extended attributes of that folder's entries by their bare names, one step of path walk
// instead of five through /proc (a search of a big folder reads one for each entry). It goes
// back to the folder it worked in at the end. Where it cannot move, or cannot note where it
// was, nothing changes and the attributes are read through /proc.
class WorkInFolder {
 public:
  explicit WorkInFolder(int directory);
  ~WorkInFolder();
  WorkInFolder(const WorkInFolder&) = delete;
  WorkInFolder& operator=(const WorkInFolder&) = delete;

 private:
  Fd previous_;
};

// An exclusive hold on a folder among the servers that share it, taken so that a series of
// changes to its names (a backup rename and the create after it, a rename over a target) acts
// as one step for the others. Ends with the object.
class FolderLock {
 public:
  // Waits up to about a second for a hold on the folder open as `directory`. False when another
  // kept it that long. A file system without flock gives an empty hold that holds nothing.
  [[nodiscard]] bool Take(int directory);

 private:
  Fd lock_;
};

// Gives the open file the owner and group of a file it replaces where this process may set
// them, then its permission bits (never set-id bits: the content comes from the device).
void TakeOwnerAndMode(int fd, const EntryDetails& details);

// Makes a folder's entries durable: fsync of the folder open as `directory`.
void SyncFolder(int directory);
// Makes a file's data durable before a name is given to it. The failure when the data could not
// be written; a file system that cannot sync at all counts as done.
SysError SyncData(int fd);

}  // namespace torbel::host::dos
