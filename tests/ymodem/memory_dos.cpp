// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ymodem/memory_dos.h"

#include <algorithm>
#include <cstring>

namespace torbel::ymodem::testing {

namespace {

// The data live apart until Replace puts them under the target's key.
class MemoryWorkingFile : public platform::WorkingFile {
 public:
  // Starts with an empty StoredFile that carries the fixed present stamp, and keeps in created_
  // the placeholder entry, which is null when the target existed. Writes go to data_, so an old
  // target keeps its content until Replace. data_ has to be declared before file_, which is built
  // from it. The count of open working files goes up here and comes down once, in Close or in
  // Replace.
  MemoryWorkingFile(MemoryDos& dos, std::string key, std::shared_ptr<StoredFile> created)
      : dos_(dos),
        key_(std::move(key)),
        created_(std::move(created)),
        data_(std::make_shared<StoredFile>()),
        file_(data_, dos.faults) {
    data_->date = MemoryDos::kNowDate;
    data_->time = MemoryDos::kNowTime;
    ++dos_.working_files;
  }
  // A working file dropped without Replace, as when an exception unwinds its owner, ends like a
  // closed one and takes its placeholder with it.
  ~MemoryWorkingFile() override { Close(); }

  long Read(uint8_t* buffer, size_t n) override { return file_.Read(buffer, n); }
  long Write(const uint8_t* buffer, size_t n) override { return file_.Write(buffer, n); }
  bool Flush() override { return file_.Flush(); }
  uint64_t Tell() override { return file_.Tell(); }
  bool Seek(uint64_t position) override { return file_.Seek(position); }
  bool SeekEnd() override { return file_.SeekEnd(); }
  bool SetLength(uint64_t length) override { return file_.SetLength(length); }
  bool GetTime(uint16_t& date, uint16_t& time) override { return file_.GetTime(date, time); }
  bool SetTime(uint16_t date, uint16_t time) override { return file_.SetTime(date, time); }
  bool Close() override {
    // Keeps a second Close, or the destructor's after a successful Replace, from lowering the
    // count again or erasing an entry.
    if (ended_) return true;
    ended_ = true;
    file_.Close();
    --dos_.working_files;
    auto it = dos_.files.find(key_);
    // Only the placeholder itself is erased. If another file has since been put under the key, the
    // pointers differ and that file stays.
    if (created_ && it != dos_.files.end() && it->second == created_) dos_.files.erase(it);
    return true;
  }
  bool CreatedTarget() const override { return created_ != nullptr; }
  int Replace() override {
    if (ended_) return platform::kDosInvalidFunction;
    // A failing close or rename ends the working file through Close, so an old target stays and a
    // placeholder goes.
    if (!file_.Close() || dos_.fail_rename) {
      Close();
      return platform::kDosAccessDenied;
    }
    ended_ = true;
    --dos_.working_files;
    // The whole entry is exchanged, so the old file's attributes go with its data.
    dos_.files[key_] = data_;
    return platform::kDosOk;
  }

 private:
  MemoryDos& dos_;
  std::string key_;
  std::shared_ptr<StoredFile> created_;  // the empty target made for this file, if any
  std::shared_ptr<StoredFile> data_;
  fake::MemoryFile file_;
  bool ended_ = false;
};

// DOS wildcards on one name: '*' any run, '?' any one character.
bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // The run may be empty or reach the end of the name, so every tail is tried, the empty one
    // included: "*T" fits "A.TXT" at i = 4.
    for (size_t i = 0; i <= name.size(); ++i) {
      if (Matches(pattern.substr(1), name.substr(i))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != name[0]) return false;
  return Matches(pattern.substr(1), name.substr(1));
}

size_t NameStart(std::string_view path) {
  // "C:\DIR\*.TXT" gives 7, "C:A.TXT" gives 2 and a bare name 0. Forward slashes must have been
  // turned by Key before.
  const size_t separator = path.find_last_of("\\:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

}  // namespace

std::string MemoryDos::Key(std::string_view path) {
  // Only ASCII letters are folded and no drive or folder is added, so "A.TXT" and "C:\A.TXT" are
  // two different files.
  std::string key(path);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return key;
}

int MemoryDos::FindFirst(std::string_view pattern, uint8_t mask, platform::FindData& find) {
  // The whole result is gathered at once, in key order, and FindNext hands it out. Later changes
  // to files do not alter a search already begun.
  const std::string key = Key(pattern);
  const size_t start = NameStart(key);
  const std::string folder = key.substr(0, start);
  find = platform::FindData{};
  for (const auto& [path, file] : files) {
    if (path.compare(0, folder.size(), folder) != 0) continue;
    const std::string name = path.substr(folder.size());
    // A further backslash means a file in a subfolder, which the search does not enter.
    if (name.find('\\') != std::string::npos || !Matches(key.substr(start), name)) continue;
    // A hidden or system file is listed only if the mask holds each of these two bits that the
    // file has.
    if ((file->attributes & (platform::kAttrHidden | platform::kAttrSystem)) & ~mask) continue;
    const uint64_t length = file->Length();
    find.rest.push_back({name, file->attributes,
                         static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)), file->date,
                         file->time});
  }
  // An empty result is kDosFileNotFound, while the end of a list that had entries is
  // kDosNoMoreFiles.
  return FindNext(find) == platform::kDosOk ? platform::kDosOk : platform::kDosFileNotFound;
}

int MemoryDos::FindNext(platform::FindData& find) {
  if (find.next >= find.rest.size()) return platform::kDosNoMoreFiles;
  find.entry = find.rest[find.next++];
  return platform::kDosOk;
}

std::unique_ptr<platform::File> MemoryDos::OpenFile(std::string_view path, platform::OpenMode mode,
                                                    int& error) {
  const std::string key = Key(path);
  auto it = files.find(key);
  const bool writable = mode == platform::OpenMode::kReadWrite;
  // The read-only attribute refuses just kReadWrite, while unopenable refuses reading too. A
  // missing file is reported as missing even when its key is listed there.
  if (it == files.end() || unopenable.count(key) != 0 ||
      (writable && (it->second->attributes & platform::kAttrReadOnly))) {
    error = it == files.end() ? platform::kDosFileNotFound : platform::kDosAccessDenied;
    return nullptr;
  }
  return std::make_unique<fake::MemoryFile>(it->second, faults, writable);
}

std::unique_ptr<platform::WorkingFile> MemoryDos::CreateWorkingFile(std::string_view target,
                                                                    int& error) {
  const std::string key = Key(target);
  auto it = files.find(key);
  std::shared_ptr<StoredFile> created;
  if (it == files.end()) {
    // fail_create and uncreatable concern new names only; an existing target is refused through
    // unopenable or its read-only attribute.
    if (fail_create || uncreatable.count(key) != 0) {
      error = platform::kDosAccessDenied;
      return nullptr;
    }
    created = std::make_shared<StoredFile>();
    created->date = kNowDate;
    created->time = kNowTime;
    // The placeholder makes the name exist for as long as the working file is open.
    files[key] = created;
  } else if (unopenable.count(key) != 0 || (it->second->attributes & platform::kAttrReadOnly)) {
    error = platform::kDosAccessDenied;
    return nullptr;
  }
  return std::make_unique<MemoryWorkingFile>(*this, key, std::move(created));
}

int MemoryDos::DeleteFile(std::string_view path) {
  return files.erase(Key(path)) != 0 ? platform::kDosOk : platform::kDosFileNotFound;
}

int MemoryDos::RenameFile(std::string_view from, std::string_view to) {
  auto it = files.find(Key(from));
  if (it == files.end()) return platform::kDosFileNotFound;
  // An existing target is refused, so renaming a file to its own name fails as well.
  if (fail_rename || files.count(Key(to)) != 0) return platform::kDosAccessDenied;
  files[Key(to)] = it->second;
  // Inserting into a map leaves its iterators valid, so the old entry can still be erased through
  // this one.
  files.erase(it);
  return platform::kDosOk;
}

void MemoryDos::Add(const std::string& path, std::string data, uint16_t date, uint16_t time,
                    uint8_t attributes) {
  auto file = std::make_shared<StoredFile>();
  file->data = std::move(data);
  file->date = date;
  file->time = time;
  file->attributes = attributes;
  files[Key(path)] = file;
}

std::string MemoryDos::Content(const std::string& path) const {
  const StoredFile* file = Find(path);
  return file == nullptr ? "<none>" : file->data;
}

// The pointer is borrowed from the map: look the file up again after its entry was replaced or
// deleted.
const StoredFile* MemoryDos::Find(const std::string& path) const {
  auto it = files.find(Key(path));
  return it == files.end() ? nullptr : it->second.get();
}

}  // namespace torbel::ymodem::testing
