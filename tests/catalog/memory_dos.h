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

namespace torbel::catalog::testing {

struct HostFile {
  std::string bytes;
  bool read_only = false;
  bool fail_writes = false;
  int closes = 0;
};

class MemoryFile : public platform::File {
 public:
  explicit MemoryFile(std::shared_ptr<HostFile> file) : file_(std::move(file)) {}
  ~MemoryFile() override { Close(); }

  long Read(uint8_t* buffer, size_t n) override;
  long Write(const uint8_t* buffer, size_t n) override;
  bool Flush() override { return !closed_ && !file_->fail_writes; }
  uint64_t Tell() override { return position_; }
  bool Seek(uint64_t position) override;
  bool SeekEnd() override;
  bool SetLength(uint64_t length) override;
  bool GetTime(uint16_t&, uint16_t&) override { return false; }
  bool SetTime(uint16_t, uint16_t) override { return false; }
  bool Close() override;

 private:
  std::shared_ptr<HostFile> file_;
  uint64_t position_ = 0;
  bool closed_ = false;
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
  std::unique_ptr<platform::File> CreateFile(std::string_view, uint8_t, int&) override {
    std::abort();
  }
  std::unique_ptr<platform::File> CreateNewFile(std::string_view, uint8_t, int&) override {
    std::abort();
  }
  int DeleteFile(std::string_view) override { std::abort(); }
  int RenameFile(std::string_view, std::string_view) override { std::abort(); }
  bool FileExists(std::string_view) override { std::abort(); }

  std::map<std::string, std::shared_ptr<HostFile>, std::less<>> files;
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
