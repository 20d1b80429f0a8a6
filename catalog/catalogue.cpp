// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/catalogue.h"

namespace torbel::catalog {

Catalogue::Catalogue(platform::Dos& dos, platform::Console& console, MessageTable& table)
    : dos_(dos), console_(console), table_(table) {}

Catalogue::~Catalogue() {
  CloseCatalogue();
}

int Catalogue::OpenCatalogue(std::string_view file_name, std::string_view program_path) {
  CloseFile();
  const size_t slash = program_path.rfind('/');
  std::string path(slash == std::string_view::npos ? std::string_view()
                                                   : program_path.substr(0, slash + 1));
  path += file_name;
  file_ = dos_.OpenHostFile(path);
  if (!file_) return 1;
  stream_.emplace(*file_);
  return 0;
}

void Catalogue::CloseCatalogue() {
  CloseFile();
  table_.FreeMessages();
}

void Catalogue::CloseFile() {
  stream_.reset();
  if (file_) {
    // Nothing is left to tell at this point when the last appended line failed to reach the disk.
    file_->Close();
    file_.reset();
  }
}

bool Catalogue::ReadPiece() {
  if (!stream_ || !stream_->ReadLine(piece_, kMaxPiece)) return false;
  // A text line is a C string: whatever follows a NUL byte in the piece is never seen.
  const size_t nul = piece_.find('\0');
  if (nul != std::string::npos) piece_.resize(nul);
  return true;
}

CatalogueLine Catalogue::EndOfFile() {
  if (stream_) stream_->Seek(0);
  return CatalogueLine::EndOfCatalogue;
}

}  // namespace torbel::catalog
