// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/catalog/memory_dos.h"

namespace torbel::catalog::testing {

std::shared_ptr<HostFile> MemoryDos::AddHostFile(const std::string& path, std::string bytes) {
  auto file = std::make_shared<HostFile>();
  file->data = std::move(bytes);
  files[path] = file;
  return file;
}

std::unique_ptr<platform::File> MemoryDos::OpenHostFile(std::string_view host_path) {
  opened.emplace_back(host_path);
  auto it = files.find(host_path);
  if (it == files.end() || it->second->read_only) return nullptr;
  return std::make_unique<fake::MemoryFile>(it->second, faults);
}

}  // namespace torbel::catalog::testing
