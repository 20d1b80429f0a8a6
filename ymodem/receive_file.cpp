// SPDX-License-Identifier: GPL-3.0-or-later
#include "ymodem/receive_file.h"

#include "ymodem/header.h"

namespace torbel::ymodem {

// Keeps one incoming file in the shared Transfer: Create moves ownership into TransferFile and
// keeps a raw pointer, which later calls check through Working. Destruction discards what was not
// committed.
ReceivedFile::ReceivedFile(platform::Dos& dos, Transfer& transfer, std::string_view target)
    : dos_(dos), transfer_(transfer), target_(target) {}

ReceivedFile::~ReceivedFile() {
  Discard();
}

platform::WorkingFile* ReceivedFile::Working() const {
  // Compares addresses only, since a reset of TransferFile elsewhere leaves working_ dangling.
  if (working_ == nullptr || transfer_.TransferFile.get() != working_) return nullptr;
  return working_;
}

bool ReceivedFile::Create() {
  int error = platform::kDosOk;
  std::unique_ptr<platform::WorkingFile> working = dos_.CreateWorkingFile(target_, error);
  if (!working) return false;
  working_ = working.get();
  transfer_.TransferFile = std::move(working);
  return true;
}

void ReceivedFile::Discard() {
  if (Working() == nullptr) return;
  transfer_.TransferFile->Close();
  transfer_.TransferFile.reset();
  working_ = nullptr;
}

bool ReceivedFile::CutTo(uint32_t size) {
  if (Working() == nullptr) return false;
  // With TransferCount 1000, size 900 drops the last 100 bytes; 0, 1000 or 1024 succeed without a
  // cut.
  if (size == 0 || size >= transfer_.TransferCount) return true;
  return working_->SetLength(size);
}

void ReceivedFile::SetTime(std::string_view time_text) {
  if (Working() != nullptr) SetFileTimeFromHeader(*working_, time_text);
}

bool ReceivedFile::Commit() {
  if (Working() == nullptr) return false;
  const int result = working_->Replace();
  // Released even when Replace failed, so the destructor's Discard finds nothing left to do.
  transfer_.TransferFile.reset();
  working_ = nullptr;
  return result == platform::kDosOk;
}

}  // namespace torbel::ymodem
