// SPDX-License-Identifier: GPL-3.0-or-later
// Host files in memory for the catalogue's tests: a DOS that only opens host files (every other
// service aborts, since the catalogue must not use it) and a console that records what it shows.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tests/fake/memory_file.h"

namespace torbel::catalog::testing {

// A host file; one whose permission bits do not let us write it counts as absent.
struct HostFile : fake::StoredFile {
  bool read_only = false;
};

class MemoryDos : public platform::Dos {
 public:
  std::shared_ptr<HostFile> AddHostFile(const std::string& path, std::string bytes);

  std::unique_ptr<platform::File> OpenHostFile(std::string_view host_path) override;

  // The catalogue needs none of these.
  Version GetVersion() override { std::abort(); }
  void InstallCriticalErrorHandler(platform::CriticalErrorHandler*) override { std::abort(); }
  bool GetBreakChecking() override { std::abort(); }
  void SetBreakChecking(bool) override { std::abort(); }
  void IgnoreBreak() override { std::abort(); }
  std::optional<std::string> GetEnvironment(std::string_view) override { std::abort(); }
  int RunCommand(std::string_view, std::string&) override { std::abort(); }
  std::string ProgramPath() override { std::abort(); }
  uint8_t GetCurrentDrive() override { std::abort(); }
  void SelectDrive(uint8_t) override { std::abort(); }
  int GetCurrentDirectory(uint8_t, std::string&) override { std::abort(); }
  int ChangeDirectory(std::string_view) override { std::abort(); }
  int MakeDirectory(std::string_view) override { std::abort(); }
  int RemoveDirectory(std::string_view) override { std::abort(); }
  int FindFirst(std::string_view, uint8_t, platform::FindData&) override { std::abort(); }
  int FindNext(platform::FindData&) override { std::abort(); }
  std::unique_ptr<platform::File> OpenFile(std::string_view, platform::OpenMode, int&) override {
    std::abort();
  }
  std::unique_ptr<platform::File> CreateNewFile(std::string_view, uint8_t, int&) override {
    std::abort();
  }
  int DeleteFile(std::string_view) override { std::abort(); }
  int RenameFile(std::string_view, std::string_view) override { std::abort(); }
  bool FileExists(std::string_view) override { std::abort(); }

  std::map<std::string, std::shared_ptr<HostFile>, std::less<>> files;
  fake::FileFaults faults;          // the failures of every file opened
  std::vector<std::string> opened;  // every path asked for, in order
};

class RecordingConsole : public platform::Console {
 public:
  bool KeyWaiting() override { return false; }
  uint8_t ReadKey() override { std::abort(); }
  void Write(std::string_view text) override { output.append(text); }

  std::string output;
};

}  // namespace torbel::catalog::testing
