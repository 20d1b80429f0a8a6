// SPDX-License-Identifier: GPL-3.0-or-later
// The class behind CreateLinuxDos, shared by the files that implement its groups of calls.
#pragma once

#include <fcntl.h>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos/drives.h"
#include "host/dos/folder_cache.h"
#include "host/dos/folder_names.h"
#include "host/dos/host_errors.h"
#include "host/dos/host_fs.h"
#include "platform/dos.h"

namespace torbel::host::dos {

struct DirOptions;

// A DOS path resolved to its drive: the drive folder open, the absolute DOS components.
struct Place {
  uint8_t drive = 0;
  Drive* info = nullptr;
  int root = -1;           // the drive folder, open as long as the layer keeps it open
  FolderStamp root_stamp;  // its stamp, read when the place was made
  std::vector<std::string> parts;
};

// The last component of a place inside its folder, which need not exist.
struct Target {
  Fd directory;  // the folder holding it, open for reading; invalid when that is the drive folder
  int drive_folder = -1;  // then the drive folder's descriptor, the place's
  int Dir() const { return directory.valid() ? directory.get() : drive_folder; }
  // The folder's descriptor for a holder that outlives the place: this one, or a copy of the
  // drive folder's.
  // The folder's stamp when it is the drive folder, whose stamp the place read; else nullptr.
  const FolderStamp* KnownStamp(const Place& place) const {
    return directory.valid() ? nullptr : &place.root_stamp;
  }
  Fd TakeDirectory() {
    return directory.valid() ? std::move(directory) : Fd(fcntl(drive_folder, F_DUPFD_CLOEXEC, 0));
  }
  std::string directory_rel;                 // that folder beneath the drive folder
  std::shared_ptr<const FolderNames> names;  // the folder's entries
  std::string name;                          // the DOS name asked for
  std::string host_name;                     // the host name it has or will get
  // Whether details.attributes are to hold the hidden, system and archive bits kept in an
  // extended attribute (one more system call); read-only and directory are always there.
  bool dos_attributes = true;
  bool exists = false;   // a regular file or directory reachable inside the drive
  bool blocked = false;  // the name is taken by something that cannot be used
  EntryDetails details;
  std::string Relative() const { return JoinHost(directory_rel, host_name); }
};

// A regular file, opened without blocking on a pipe or device that took its place; otherwise an
// invalid Fd with errno EACCES.
SysResult<Fd> CheckRegular(SysResult<Fd> opened);
// A new name given by the device takes the host file that equals it ignoring case, when exactly
// one such file exists (or one equals it byte for byte); false when that is ambiguous.
bool AdoptHostName(Target& target);

struct WorkingPlace;

// A search's record of the files it found, in the order of its entries: the folder searched,
// still open, and each file's host name and identity, so that the file found is the one deleted.
struct FoundFiles : platform::FindState {
  struct File {
    uint32_t name_at = 0;  // its host name's place in `names`
    dev_t device = 0;
    ino_t inode = 0;
    timespec born{};
    bool plain = false;  // a regular file under its own entry: no directory, no symbolic link
  };
  void Add(std::string_view host_name, const EntryDetails& details);
  const char* HostName(const File& file) const { return names.c_str() + file.name_at; }

  uint8_t drive = 0;
  Fd folder;          // the folder searched; invalid when its files are to be deleted by name
  FolderStamp stamp;  // its stamp at the search, which names it to the folder cache
  std::string names;  // the host names, each ended by a NUL
  std::vector<File> files;
};

// The file a new one replaces: its details, and a descriptor that keeps it in use.
struct ReplacedFile {
  EntryDetails details;
  Fd fd;
  Fd mark;  // its mark as in use
};

class LinuxDos : public platform::Dos {
 public:
  LinuxDos(const char* argv0, const EnvironmentLookup& lookup, const std::string& start_folder);

  Version GetVersion() override { return Version{6, 22}; }
  void InstallCriticalErrorHandler(platform::CriticalErrorHandler* handler) override {
    reporter_->Install(handler);
  }
  bool GetBreakChecking() override { return break_checking_; }
  void SetBreakChecking(bool on) override { break_checking_ = on; }
  void IgnoreBreak() override {}
  std::optional<std::string> GetEnvironment(std::string_view name) override;
  int RunCommand(std::string_view command_line, std::string& output) override;
  std::string ProgramPath() override;
  std::string ConfigFolder() override;
  std::unique_ptr<platform::File> OpenHostFile(std::string_view host_path) override;

  uint8_t GetCurrentDrive() override { return current_; }
  void SelectDrive(uint8_t drive) override;
  int GetCurrentDirectory(uint8_t drive, std::string& path) override;
  int ChangeDirectory(std::string_view path) override;
  int MakeDirectory(std::string_view path) override;
  int RemoveDirectory(std::string_view path) override;

  int FindFirst(std::string_view pattern, uint8_t attribute_mask,
                platform::FindData& find) override;
  int FindNext(platform::FindData& find) override;

  std::unique_ptr<platform::File> OpenFile(std::string_view path, platform::OpenMode mode,
                                           int& error) override;
  std::unique_ptr<platform::File> CreateNewFile(std::string_view path, uint8_t attributes,
                                                int& error) override;
  std::unique_ptr<platform::File> CreateReplacement(std::string_view path, std::string_view model,
                                                    int& error) override;
  int DeleteFile(std::string_view path) override;
  int DeleteFound(const platform::FindData& find, std::string_view path) override;
  int RenameFile(std::string_view from, std::string_view to) override;
  bool FileExists(std::string_view path) override;
  bool IsAlias(std::string_view path) override;
  std::unique_ptr<platform::WorkingFile> CreateWorkingFile(std::string_view target,
                                                           int& error) override;
  std::unique_ptr<platform::FolderHold> HoldFolder(std::string_view path, int& error) override;

  // For the built-in interpreter: the folder of a drive, and its free space in bytes.
  const Drive* DriveInfo(uint8_t drive) const;
  uint64_t FreeBytes(uint8_t drive);

 private:
  // Parses and resolves the path and opens its drive folder. A DosError.
  int Locate(std::string_view path, bool wild_last, Place& place);
  int OpenRoot(Place& place);
  // The host path beneath the drive of the first `count` components, all directories.
  int Walk(const Place& place, size_t count, std::string& host_rel);
  // Resolves the path's last component inside its folder (which must exist).
  int LocateTarget(std::string_view path, Place& place, Target& target);
  int FillTarget(const Place& place, const std::string& directory_rel, const std::string& name,
                 Target& target);
  int FindInFolder(const Place& place, Target& target, bool reread);
  int CheckWritable(const Place& place);
  std::unique_ptr<platform::File> MakeFile(Fd fd, bool writable, bool write_protected);
  int CheckCreate(const Place& place, Target& target, bool replace);
  std::unique_ptr<platform::File> Create(std::string_view path, uint8_t attributes, int& error,
                                         ReplacedFile* replaced = nullptr);
  // Renames within the drive without replacing anything. The call that failed, if one did.
  static SysError RenameNoReplace(const Target& source, const Target& target);
  // The target of a working file: an existing file that could be opened for writing, or one
  // created empty now. A DosError.
  int SettleTarget(const Place& place, Target& target, WorkingPlace& where);
  int CreateTarget(Target& target, WorkingPlace& where);
  void SweepFolderOnce(int folder);
  void PlaceStartFolder(const std::string& start_folder);
  void RemoveStaleWorkingFiles();
  bool IsCurrentDirectory(const Place& place) const;
  int CollectMatches(const Place& place, const std::string& pattern, uint8_t mask,
                     std::vector<platform::DirEntry>& found, FoundFiles& files);

  // The built-in interpreter's DIR: the lines it prints, and its status.
  int RunDir(std::string_view arguments, std::vector<std::string>& lines);
  int DirTarget(const std::string& spec, std::string& directory, std::string& pattern);
  void ListEntries(const DirOptions& options, const std::string& directory,
                   const std::string& pattern, std::vector<std::string>& lines);

  std::string argv0_;
  EnvironmentLookup lookup_;
  std::shared_ptr<CriticalReporter> reporter_ = std::make_shared<CriticalReporter>();
  std::array<Drive, 26> drives_;
  uint8_t current_ = 2;
  bool break_checking_ = false;
  AttributeMemory memory_;
  FolderCache folders_;
  std::set<std::pair<dev_t, ino_t>> swept_folders_;  // cleaned of killed servers' receives
  // Each drive's folder stays open while the path still leads to the same folder with the same
  // owner and mode: a request then costs one stat of the path, not an open and a close.
  struct OpenDrive {
    Fd fd;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
  };
  std::array<OpenDrive, 26> open_drives_;
};

}  // namespace torbel::host::dos
