// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/host/dos/dos_fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace torbel::testing {

// Gives the tests a real host folder and a LinuxDos layer working on it. Host helpers set up and
// inspect files without going through the layer, while Dos() makes one layer on first use and
// MakeDos() builds a separate one. Both install the recording handler. C: is mapped only while the
// environment is still empty.
TempFolder::TempFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/torbel-dos-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code error;
  // A test may leave the folder without permissions, which would stop the removal. The error_code
  // overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HostExists(const std::string& path) {
  // lstat does not follow links, so a dangling link counts as existing.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void MakeHostFolder(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

std::vector<std::string> FindNames(platform::Dos& dos, std::string_view pattern, uint8_t mask) {
  std::vector<std::string> names;
  platform::FindData find;
  // A failed search and one without matches both give an empty list.
  if (dos.FindFirst(pattern, mask, find) != platform::kDosOk) return names;
  do {
    names.push_back(find.entry.name);
  } while (dos.FindNext(find) == platform::kDosOk);
  return names;
}

std::unique_ptr<host::dos::LinuxDos> DosTest::MakeDos(const std::string& start_folder) {
  if (environment_.empty()) Map('C', folder_.path());
  auto lookup = [this](const char* name) -> const char* {
    auto it = environment_.find(name);
    return it == environment_.end() ? nullptr : it->second.c_str();
  };
  auto dos = std::make_unique<host::dos::LinuxDos>(
      "torbel", lookup, start_folder.empty() ? folder_.path() : start_folder);
  dos->InstallCriticalErrorHandler(&handler_);
  return dos;
}

host::dos::LinuxDos& DosTest::Dos(const std::string& start_folder) {
  // Later calls return the same layer and ignore start_folder.
  if (!dos_) dos_ = MakeDos(start_folder);
  return *dos_;
}

}  // namespace torbel::testing
