// SPDX-License-Identifier: GPL-3.0-or-later
// A DOS whose files live in memory, keyed by their upper-cased path as given: enough for the
// batch transfers (open, read, write, cut, date, delete, rename, find by pattern,
// working files), with switches that make single services fail; `faults` make its files fail.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "tests/fake/fake_platform.h"

namespace torbel::ymodem::testing {

using fake::StoredFile;

class MemoryDos : public fake::FakeDos {
 public:
  // The stamp a file gets when it is created or written.
  static constexpr uint16_t kNowDate = (46 << 9) | (5 << 5) | 17;  // 17 May 2026
  static constexpr uint16_t kNowTime = (10 << 11) | (30 << 5);     // 10:30:00

  int FindFirst(std::string_view pattern, uint8_t mask, platform::FindData& find) override;
  int FindNext(platform::FindData& find) override;
  std::unique_ptr<platform::File> OpenFile(std::string_view path, platform::OpenMode mode,
                                           int& error) override;
  int DeleteFile(std::string_view path) override;
  int RenameFile(std::string_view from, std::string_view to) override;
  bool FileExists(std::string_view path) override { return files.count(Key(path)) != 0; }
  // Working files are kept apart from `files`, where no search or path reaches them.
  std::unique_ptr<platform::WorkingFile> CreateWorkingFile(std::string_view target,
                                                           int& error) override;

  void Add(const std::string& path, std::string data, uint16_t date = kNowDate,
           uint16_t time = kNowTime, uint8_t attributes = 0);
  // The file's content, or "<none>".
  std::string Content(const std::string& path) const;
  const StoredFile* Find(const std::string& path) const;
  static std::string Key(std::string_view path);

  std::map<std::string, std::shared_ptr<StoredFile>> files;
  std::set<std::string> unopenable;   // keys that OpenFile refuses
  std::set<std::string> uncreatable;  // keys that no file can be created under
  bool fail_create = false;
  int working_files = 0;  // working files open now
  bool fail_rename = false;
};

}  // namespace torbel::ymodem::testing
