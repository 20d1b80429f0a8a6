// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/fuzz_drive.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace torbel::fuzz {

namespace fs = std::filesystem;

namespace {

// Builds a throwaway folder tree under the system's temporary directory and detects writes that
// escape from the emulated drive. The constructor creates the folders beside the drive once,
// builds the drive through Reset, and keeps a snapshot of everything outside it as the reference.
// Later resets rewrite only the drive, so that reference stays valid for the object's whole life.
// A run then goes Reset, MakeDos, the work itself, and CheckOutsideUntouched, which takes a second
// snapshot and aborts if the two differ.
struct TreeFile {
  const char* path;
  const char* content;
};

// Short names, names that need aliases, a hidden-looking dot name, a read-only file, and the
// .BAK and temporary names the handlers themselves use.
constexpr TreeFile kTreeFiles[] = {
    {"A.TXT", "alpha\r\n"},
    {"NOTES.TXT", "first line\r\nsecond line\r\n"},
    {"EMPTY.DAT", ""},
    {"OLD.BAK", "backup"},
    {"Long File Name.text", "long"},
    {"lower.txt", "lower"},
    {".profile", "dot"},
    {"SUB/INNER.TXT", "inner"},
    {"SUB/DEEP/LEAF.TXT", "leaf"},
    {"SUB/Another Long Name.doc", "another"},
    {"RO.TXT", "read-only"},
};

constexpr const char* kTreeFolders[] = {"SUB", "SUB/DEEP", "EMPTYDIR", "Long Folder"};

// A relative target is resolved from the folder holding the link, so "../outside" at the drive's
// root means <base>/outside. DANGLE.TXT points to a file that does not exist: a write that follows
// it creates NEW.TXT, which shows up as an extra entry in the snapshot.
struct TreeLink {
  const char* target;
  const char* at;
};

// Links that lead out of the drive, and one that stays inside.
constexpr TreeLink kTreeLinks[] = {
    {"../outside", "OUTDIR"},
    {"../outside/SECRET.TXT", "SECRET.TXT"},
    {"../outside/NEW.TXT", "DANGLE.TXT"},
    {"SUB", "INSIDE"},
};

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void Finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

FuzzDrive::FuzzDrive() {
  // mkdtemp replaces the X's in place, hence the writable string, which afterwards holds the real
  // path.
  std::string pattern = (fs::temp_directory_path() / "torbel-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Finding("no temporary folder");
  base_ = pattern;
  fs::create_directory(base_ + "/outside");
  fs::create_directory(base_ + "/floppy");
  WriteFile(base_ + "/outside/SECRET.TXT", "secret");
  WriteFile(base_ + "/floppy/DISK.TXT", "disk");
  environment_["TORBEL_DRIVE_C"] = drive();
  environment_["TORBEL_DRIVE_A"] = base_ + "/floppy:ro";
  Reset();
  outside_ = Snapshot();
}

FuzzDrive::~FuzzDrive() {
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

void FuzzDrive::Reset() {
  std::error_code ignored;
  const fs::path root = drive();
  // symlink_status looks at the entry itself, so even a dangling link in the drive's place counts
  // as present and is removed.
  if (fs::exists(fs::symlink_status(root))) {
    // A file made read-only or a folder made unreadable must not stop the removal.
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      // Changing permissions follows links, so without this test a link such as SECRET.TXT would
      // alter a file outside the drive.
      if (!it->is_symlink()) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(root, ignored);
  }
  fs::create_directory(root);
  for (const char* folder : kTreeFolders) fs::create_directories(root / folder);
  for (const TreeFile& file : kTreeFiles) WriteFile(root / file.path, file.content);
  // Done after the writing, since a file without write permission could not be opened for its
  // content.
  fs::permissions(root / "RO.TXT", fs::perms::owner_read | fs::perms::group_read,
                  fs::perm_options::replace, ignored);
  for (const TreeLink& link : kTreeLinks) fs::create_symlink(link.target, root / link.at, ignored);
}

std::unique_ptr<host::dos::LinuxDos> FuzzDrive::MakeDos() const {
  auto lookup = [this](const char* name) -> const char* {
    auto it = environment_.find(name);
    // The pointer leads into environment_, which only the constructor fills, so it holds as long
    // as this object lives.
    return it == environment_.end() ? nullptr : it->second.c_str();
  };
  return std::make_unique<host::dos::LinuxDos>("torbel", lookup, drive());
}

std::map<std::string, std::string> FuzzDrive::Snapshot() const {
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(base_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const fs::path& path = it->path();
    if (path.string().rfind(drive(), 0) == 0) {
      // Keeps the walk out of the drive, whose content may change freely; the floppy folder is
      // still recorded.
      it.disable_recursion_pending();
      continue;
    }
    entries[path.string()] = it->is_regular_file() ? ReadFile(path) : std::string("<folder>");
  }
  return entries;
}

void FuzzDrive::CheckOutsideUntouched() const {
  if (Snapshot() != outside_) Finding("a file outside the drive was created, changed or removed");
}

}  // namespace torbel::fuzz
