// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/catalog_e2e/program_copy.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace torbel::catalog_e2e {

namespace fs = std::filesystem;

// Puts a copy of the built server into a temporary folder of its own, lets a test write and read
// the catalogue beside it, and launches that copy. The constructor settles the paths that the
// other methods build on, so a caller checks ready() before using them. A catalogue meant for the
// server to find has to be written before Start.
ProgramCopy::ProgramCopy() {
  std::string pattern = (fs::temp_directory_path() / "torbel-program-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real folder name; on failure
  // folder_ stays empty and the destructor removes nothing.
  if (mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  program_ = folder_ + "/torbel";
  std::error_code error;
  fs::copy_file(TORBEL_BUILT_PROGRAM, program_, error);
  ready_ = !error;
}

ProgramCopy::~ProgramCopy() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

void ProgramCopy::WriteCatalogue(std::string_view bytes, bool read_only) const {
  {
    std::ofstream out(catalogue(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (read_only) {
    fs::permissions(catalogue(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
}

std::string ProgramCopy::ReadCatalogue() const {
  std::ifstream in(catalogue(), std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<e2e::ServerProcess> ProgramCopy::Start(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& env) const {
  e2e::ServerSetup setup{.args = args, .env = env};
  // Set after the caller's env is copied in, so it wins over an entry of the same name.
  setup.env["TORBEL_PROGRAM_COPY"] = program_;
  return std::make_unique<e2e::ServerProcess>(setup);
}

bool AnswersSpeedQuery(client::DeviceLink& device, int attempts) {
  constexpr int kTryMs = 1000;
  for (int i = 0; i < attempts; ++i) {
    uint8_t digit = 0;
    if (device.QuerySpeed(digit, kTryMs) == client::Status::kOk && digit == '3') return true;
  }
  return false;
}

}  // namespace torbel::catalog_e2e
