// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS services that torbel uses: drives and directories, the directory search, files with
// their attributes and times, the command interpreter, the break setting and the critical-error
// hook. Paths are DOS paths in the PC code page ("C:\NOTES\A.TXT", "..\B", "A:*.TXT"); every
// path stays inside the host folder mapped to its drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torbel::platform {

// DOS error numbers, as DOS function calls return them.
enum DosError : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidDrive = 15,
  kDosCurrentDirectory = 16,  // attempt to remove the current directory
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosFileExists = 80,
  kDosCannotMake = 82,
  kDosFail = 83,  // the call failed through the critical-error handler
};

// DOS file attribute bits.
enum DosAttribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// DOS critical-error codes (the low byte that the critical-error handler receives).
enum CriticalCode : uint8_t {
  kCriticalWriteProtected = 0,
  kCriticalNotReady = 2,
  kCriticalGeneralFailure = 12,
};

// DOS dates and times as DOS packs them: date = day | month << 5 | (year - 1980) << 9, time =
// seconds / 2 | minute << 5 | hour << 11. The parts are taken as given, unchecked.
inline constexpr unsigned kDosFirstYear = 1980;
constexpr uint16_t DosDate(unsigned years_since_1980, unsigned month, unsigned day) {
  return static_cast<uint16_t>(years_since_1980 << 9 | month << 5 | day);
}
constexpr uint16_t DosTime(unsigned hour, unsigned minute, unsigned second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}
constexpr unsigned DosYearsSince1980(uint16_t date) {
  return date >> 9;
}
constexpr unsigned DosMonth(uint16_t date) {
  return (date >> 5) & 0x0Fu;
}
constexpr unsigned DosDay(uint16_t date) {
  return date & 0x1Fu;
}
constexpr unsigned DosHour(uint16_t time) {
  return time >> 11;
}
constexpr unsigned DosMinute(uint16_t time) {
  return (time >> 5) & 0x3Fu;
}
constexpr unsigned DosSecond(uint16_t time) {
  return (time & 0x1Fu) * 2;
}

// A file's date and time in the packing above.
struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

// One directory entry as the directory search reports it.
struct DirEntry {
  std::string name;  // the 8.3 name DOS shows: "NOTES.TXT", "README", "LONGNA~1.TXT"
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint16_t date = 0;  // DOS date: day | month << 5 | (year - 1980) << 9
  uint16_t time = 0;  // DOS time: seconds / 2 | minute << 5 | hour << 11
};

// What a platform keeps of a search besides its entries (the host's own record of the files
// found), for its own calls on the entry found last.
struct FindState {
  virtual ~FindState() = default;
};

// The DOS find record: the entry found last, and the rest of the search. The platform takes a
// snapshot of the matches at find-first, in directory order.
struct FindData {
  DirEntry entry;
  std::vector<DirEntry> rest;
  size_t next = 0;
  std::shared_ptr<const FindState> state;  // empty where the platform keeps nothing
};

// One open file, buffered as a C stream is. Destroying it closes it (ignoring the outcome).
class File {
 public:
  virtual ~File() = default;

  // Reads up to n bytes; returns the count, 0 at the end of the file, -1 on an error.
  virtual long Read(uint8_t* buffer, size_t n) = 0;
  // Writes n bytes; returns the count written (less than n on an error). Buffered: a failure may
  // show only at Flush or Close.
  virtual long Write(const uint8_t* buffer, size_t n) = 0;
  virtual bool Flush() = 0;
  virtual uint64_t Tell() = 0;
  virtual bool Seek(uint64_t position) = 0;
  virtual bool SeekEnd() = 0;
  // Cuts the file or extends it with NUL bytes.
  virtual bool SetLength(uint64_t length) = 0;
  // The DOS date and time of the file (its modification time, local time, 2-second steps).
  virtual bool GetTime(uint16_t& date, uint16_t& time) = 0;
  // Takes effect at Close, as DOS does it.
  virtual bool SetTime(uint16_t date, uint16_t time) = 0;
  // Writes what is buffered and closes; false when that failed (the disk is full, ...). A
  // second Close does nothing and returns true.
  virtual bool Close() = 0;
};

// A file received to take the place of another; see Dos::CreateWorkingFile.
class WorkingFile : public File {
 public:
  // Whether the target was made, empty, for this file because no file of that name existed.
  virtual bool CreatedTarget() const = 0;
  // Writes out what is buffered, closes, and puts the file in place of its target with one
  // rename over the name. A DosError; on a failure everything ends as Close leaves it.
  virtual int Replace() = 0;
  // Close (and destruction) without Replace removes the working file, and a target made for it
  // while that is still the empty file it was made as.
};

// Keeps other servers that share a folder from changing its names while a series of calls acts
// on them; see Dos::HoldFolder. The hold ends with the object.
class FolderHold {
 public:
  virtual ~FolderHold() = default;
};

enum class OpenMode : uint8_t {
  kRead,       // existing file, reading
  kReadWrite,  // existing file, reading and writing, nothing created or truncated
};

// The system code's answer to a critical error.
enum class CriticalAnswer : uint8_t {
  kFail,          // the failing call returns an error to the program
  kAccessDenied,  // the failing call returns error 5
};

// Receives the critical errors: info bit 15 is 0 for a disk, `code` is a CriticalCode.
class CriticalErrorHandler {
 public:
  virtual ~CriticalErrorHandler() = default;
  virtual CriticalAnswer OnCriticalError(uint16_t info, uint16_t code) = 0;
};

class Dos {
 public:
  virtual ~Dos() = default;

  // --- process ---
  struct Version {
    uint8_t major = 0;
    uint8_t minor = 0;
  };
  virtual Version GetVersion() = 0;
  virtual void InstallCriticalErrorHandler(CriticalErrorHandler* handler) = 0;
  // The break-checking setting (Ctrl-C checked on every DOS call when true).
  virtual bool GetBreakChecking() = 0;
  virtual void SetBreakChecking(bool on) = 0;
  // Ctrl-C and Ctrl-Break are ignored from here on.
  virtual void IgnoreBreak() = 0;
  // The environment variable's value; nullopt when it is not set.
  virtual std::optional<std::string> GetEnvironment(std::string_view name) = 0;
  // Runs a command line ("DIR *.TXT /W") through the command interpreter and returns its status.
  // Its standard output is caught in `output` (the bytes it wrote, lines ended by CR LF), and
  // nothing is written to a drive: '<', '>' and '|' in the line redirect and pipe nothing.
  virtual int RunCommand(std::string_view command_line, std::string& output) = 0;
  // The program's own file as a host path (the catalogue lies beside it).
  virtual std::string ProgramPath() = 0;
  // The user's configuration folder for this program as a host path, where the catalogue is
  // looked for when none lies beside the program; empty when the user has none.
  virtual std::string ConfigFolder() { return {}; }
  // Opens a host file (not on a DOS drive) for reading and writing, creating nothing. A file
  // whose permission bits do not let us write it counts as absent. nullptr when absent.
  virtual std::unique_ptr<File> OpenHostFile(std::string_view host_path) = 0;

  // --- drives and directories ---
  // 0 = A, 1 = B, ...
  virtual uint8_t GetCurrentDrive() = 0;
  // A drive that does not exist leaves the current drive as it was.
  virtual void SelectDrive(uint8_t drive) = 0;
  // The current directory of a drive (0 = current drive, 1 = A, ...), without drive letter and
  // leading backslash: "" for the root, "NOTES\WORK". Returns a DosError.
  virtual int GetCurrentDirectory(uint8_t drive, std::string& path) = 0;
  virtual int ChangeDirectory(std::string_view path) = 0;
  virtual int MakeDirectory(std::string_view path) = 0;
  virtual int RemoveDirectory(std::string_view path) = 0;

  // --- directory search ---
  // Finds the first entry matching the pattern (DOS wildcards) whose attributes the mask allows
  // (hidden, system and directory entries only when their bits are in the mask). Returns
  // kDosOk, or kDosFileNotFound / kDosPathNotFound / kDosNoMoreFiles.
  virtual int FindFirst(std::string_view pattern, uint8_t attribute_mask, FindData& find) = 0;
  virtual int FindNext(FindData& find) = 0;

  // --- files ---
  // Opens an existing file; nullptr with `error` set when it cannot be opened.
  virtual std::unique_ptr<File> OpenFile(std::string_view path, OpenMode mode, int& error) = 0;
  // Creates a file only when no file of that name exists (DOS function 5Bh): kDosFileExists
  // when one does, also one that another program made a moment ago and no search has shown yet.
  virtual std::unique_ptr<File> CreateNewFile(std::string_view path, uint8_t attributes,
                                              int& error) = 0;
  // CreateNewFile for a file that takes the place of `model`, the file it replaces, which has
  // just been given another name: the new file gets the model's permissions, its owner where
  // this program may set it, and its DOS attributes, and the model stays in use (neither deleted
  // nor renamed by another server) until the new file is closed. Without a model it is
  // CreateNewFile with no attributes.
  virtual std::unique_ptr<File> CreateReplacement(std::string_view path, std::string_view model,
                                                  int& error) {
    (void)model;
    return CreateNewFile(path, 0, error);
  }
  // A file that another server has open for writing is in use: deleting or renaming it fails
  // with kDosAccessDenied, as under DOS file sharing.
  virtual int DeleteFile(std::string_view path) = 0;
  // Deletes the entry that the search `find` returned last, which `path` names, as DeleteFile
  // does. A platform that keeps a record of the search deletes the very file it found, in the
  // folder it searched, and fails with kDosFileNotFound when that file has gone from its name or
  // another file has taken the name since.
  virtual int DeleteFound(const FindData& find, std::string_view path) {
    static_cast<void>(find);
    return DeleteFile(path);
  }
  virtual int RenameFile(std::string_view from, std::string_view to) = 0;
  virtual bool FileExists(std::string_view path) = 0;
  // Whether the path's last name reaches an existing entry only as an alias: a short name made
  // up for a host name that DOS cannot show (QUARTE~1.BAK for "quarterly budget 3.bak").
  virtual bool IsAlias(std::string_view path) {
    static_cast<void>(path);
    return false;
  }

  // Holds the folder of `path` (which need not exist) against changes to its names by other
  // servers, until the hold ends; a single server needs none. nullptr with `error` set when
  // another server kept the folder too long. DOS has no such call: the default holds nothing.
  virtual std::unique_ptr<FolderHold> HoldFolder(std::string_view path, int& error) {
    (void)path;
    error = kDosOk;
    return std::make_unique<FolderHold>();
  }

  // Starts a file that is to replace `target` when it is complete. The target is settled now,
  // by what the file system holds at this call: a name where nothing exists is created empty
  // (so a name DOS cannot make fails here); an existing file must be one DOS could open for
  // writing, and stays as it is. The working file lives in the target's folder, belongs to this
  // call alone, and no directory search or DOS path reaches it. nullptr with `error` set when
  // the target cannot be made or replaced. DOS itself has no such call: the default answers
  // kDosInvalidFunction.
  virtual std::unique_ptr<WorkingFile> CreateWorkingFile(std::string_view target, int& error) {
    (void)target;
    error = kDosInvalidFunction;
    return nullptr;
  }
};

}  // namespace torbel::platform
