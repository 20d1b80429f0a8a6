// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/catalog/memory_dos.h"

#include <algorithm>
#include <cstring>

namespace torbel::catalog::testing {

long MemoryFile::Read(uint8_t* buffer, size_t n) {
  if (closed_) return -1;
  if (position_ >= file_->bytes.size()) return 0;
  const size_t count = std::min(n, static_cast<size_t>(file_->bytes.size() - position_));
  std::memcpy(buffer, file_->bytes.data() + position_, count);
  position_ += count;
  return static_cast<long>(count);
}

long MemoryFile::Write(const uint8_t* buffer, size_t n) {
  if (closed_ || file_->fail_writes) return 0;
  if (file_->bytes.size() < position_ + n) file_->bytes.resize(position_ + n, '\0');
  std::memcpy(file_->bytes.data() + position_, buffer, n);
  position_ += n;
  return static_cast<long>(n);
}

bool MemoryFile::Seek(uint64_t position) {
  position_ = position;
  return !closed_;
}

bool MemoryFile::SeekEnd() {
  position_ = file_->bytes.size();
  return !closed_;
}

bool MemoryFile::SetLength(uint64_t length) {
  if (closed_) return false;
  file_->bytes.resize(length, '\0');
  return true;
}

bool MemoryFile::Close() {
  if (closed_) return true;
  closed_ = true;
  ++file_->closes;
  return !file_->fail_writes;
}

std::shared_ptr<HostFile> MemoryDos::AddHostFile(const std::string& path, std::string bytes) {
  auto file = std::make_shared<HostFile>();
  file->bytes = std::move(bytes);
  files[path] = file;
  return file;
}

std::unique_ptr<platform::File> MemoryDos::OpenHostFile(std::string_view host_path) {
  opened.emplace_back(host_path);
  auto it = files.find(host_path);
  if (it == files.end() || it->second->read_only) return nullptr;
  return std::make_unique<MemoryFile>(it->second);
}

}  // namespace torbel::catalog::testing
