#include "ymodem/receive_file.h"

#include "ymodem/header.h"

namespace torbel::ymodem {

namespace {

constexpr std::string_view kTemporary = "TORBELYR.$$$";
constexpr std::string_view kOtherTemporary = "TORBELYR.$$1";

size_t NameStart(std::string_view path) {
  const size_t separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

void CloseTransferFile(Transfer& transfer) {
  if (!transfer.TransferFile) return;
  transfer.TransferFile->Close();
  transfer.TransferFile.reset();
}

}  // namespace

std::string TemporaryNameFor(std::string_view target) {
  const size_t start = NameStart(target);
  const std::string_view name =
      SameName(target.substr(start), kTemporary) ? kOtherTemporary : kTemporary;
  return std::string(target.substr(0, start)) + std::string(name);
}

ReceivedFile::ReceivedFile(platform::Dos& dos, Transfer& transfer, std::string_view target)
    : dos_(dos), transfer_(transfer), target_(target), temporary_(TemporaryNameFor(target)) {}

ReceivedFile::~ReceivedFile() {
  if (end_ != End::kOpen) return;
  CloseTransferFile(transfer_);
  if (target_existed_) {
    dos_.DeleteFile(temporary_);
  } else {
    dos_.RenameFile(temporary_, target_);
  }
}

bool ReceivedFile::Create() {
  int error = platform::kDosOk;
  target_existed_ = dos_.FileExists(target_);
  if (target_existed_) {
    // DOS replaces only what it could open for writing: a read-only file stays as it is.
    std::unique_ptr<platform::File> old =
        dos_.OpenFile(target_, platform::OpenMode::kReadWrite, error);
    if (!old) {
      end_ = End::kDiscarded;
      return false;
    }
    old->Close();
  }
  transfer_.TransferFile = dos_.CreateFile(temporary_, 0, error);
  if (!transfer_.TransferFile) {
    end_ = End::kDiscarded;
    return false;
  }
  return true;
}

void ReceivedFile::Discard() {
  CloseTransferFile(transfer_);
  if (end_ == End::kOpen) dos_.DeleteFile(temporary_);
  end_ = End::kDiscarded;
}

bool ReceivedFile::SetSize(uint32_t size) {
  const bool closed = transfer_.TransferFile->Close();
  transfer_.TransferFile.reset();
  if (!closed) return false;
  if (size == 0) return true;
  int error = platform::kDosOk;
  transfer_.TransferFile = dos_.OpenFile(temporary_, platform::OpenMode::kReadWrite, error);
  if (!transfer_.TransferFile) return false;
  const bool cut = transfer_.TransferFile->SetLength(size);
  const bool cut_closed = transfer_.TransferFile->Close();
  transfer_.TransferFile.reset();
  return cut && cut_closed;
}

void ReceivedFile::SetTime(std::string_view time_text) {
  int error = platform::kDosOk;
  std::unique_ptr<platform::File> file =
      dos_.OpenFile(temporary_, platform::OpenMode::kRead, error);
  if (!file) return;
  SetFileTimeFromHeader(*file, time_text);
  file->Close();
}

bool ReceivedFile::Commit() {
  if (target_existed_ && dos_.DeleteFile(target_) != platform::kDosOk) {
    Discard();
    return false;
  }
  if (dos_.RenameFile(temporary_, target_) != platform::kDosOk) {
    Discard();
    return false;
  }
  end_ = End::kCommitted;
  return true;
}

}  // namespace torbel::ymodem
