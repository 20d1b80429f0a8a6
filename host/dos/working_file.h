// SPDX-License-Identifier: GPL-3.0-or-later
// The working file of a received file: a nameless O_TMPFILE in the target's folder, given a name
// only at the end, or where the file system has no O_TMPFILE (vfat, some network file systems) a
// hidden name made with O_EXCL. Hidden working names are left out of every folder's DOS names,
// so the device can neither see nor use them.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/dos/host_errors.h"
#include "host/dos/host_fs.h"
#include "host/dos/linux_file.h"
#include "platform/dos.h"

namespace torbel::host::dos {

// Whether a host name is one of the working names this layer makes (of any server).
bool IsWorkingName(std::string_view host_name);

// Removes the hidden working files in the folder open as `directory` that a server killed
// before it could remove them left behind: those whose process is gone and that no descriptor
// holds in use, and the new targets they reserved (see ReserveName) while each is still the
// empty file it was made as. A live server's are never touched. True when a target went.
bool RemoveStaleWorkingFiles(int directory);

// Makes `name` a new empty file in the folder open as `directory`, its name reserved for a
// received file: the file is made under a fresh working name (`marker`) and linked as `name`, so
// that what a killed server leaves is recognisable as its own. Where the file system has no
// hard links (vfat), `name` is made on its own and `marker` is "". The descriptor, or the call
// that failed (EEXIST when `name` exists).
SysResult<Fd> ReserveName(int directory, const std::string& name, std::string& marker);

// A host file's identity, to tell a file made here from one that took its name since.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// Where a working file goes: the open target folder, the target's host name, and the empty
// file made as the target when none existed, with the working name that reserves it.
struct WorkingPlace {
  Fd directory;
  std::string target;
  std::optional<FileIdentity> created;
  std::string marker;
};

// Makes the working file in the folder: O_TMPFILE (unless `nameless` is false), or a fresh
// hidden name. The descriptor or the call that failed; `hidden_name` is "" for O_TMPFILE.
SysResult<Fd> MakeWorkingFd(int directory, std::string& hidden_name, bool nameless = true);

class LinuxWorkingFile : public platform::WorkingFile {
 public:
  LinuxWorkingFile(Fd fd, WorkingPlace place, std::string hidden_name,
                   std::shared_ptr<CriticalReporter> reporter);
  ~LinuxWorkingFile() override;

  long Read(uint8_t* buffer, size_t n) override { return data_.Read(buffer, n); }
  long Write(const uint8_t* buffer, size_t n) override { return data_.Write(buffer, n); }
  bool Flush() override { return data_.Flush(); }
  uint64_t Tell() override { return data_.Tell(); }
  bool Seek(uint64_t position) override { return data_.Seek(position); }
  bool SeekEnd() override { return data_.SeekEnd(); }
  bool SetLength(uint64_t length) override { return data_.SetLength(length); }
  bool GetTime(uint16_t& date, uint16_t& time) override { return data_.GetTime(date, time); }
  bool SetTime(uint16_t date, uint16_t time) override { return data_.SetTime(date, time); }
  bool Close() override;

  bool CreatedTarget() const override { return place_.created.has_value(); }
  int Replace() override;

 private:
  // Gives the nameless file a hidden name in the folder. The call that failed, if one did.
  SysError LinkIn();
  void TakeTraits();
  void RemoveCreatedTarget();
  void RemoveMarker();

  LinuxFile data_;  // reads and writes through a duplicate of `keep_`
  Fd keep_;         // holds a nameless file alive after data_ is closed, until it is linked
  Fd mark_;         // marks the file in use (by its inode, which linking keeps) until it ends
  WorkingPlace place_;
  std::string hidden_name_;
  std::shared_ptr<CriticalReporter> reporter_;
  bool ended_ = false;
};

}  // namespace torbel::host::dos
