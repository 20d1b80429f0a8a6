// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving side's file handling: a file arrives in a working file beside its target and
// replaces the target only when it is complete, so that a failed receive never destroys a file
// that was there before, and two transfers into one folder never share a file.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos.h"
#include "ymodem/transfer.h"

namespace torbel::ymodem {

// Owns the working file of one received file, held as TransferFile. Its end decides what stays
// on the disk: only Commit puts the file in place. Discard, the cancel sequence's close, and a
// receive left by neither (ESC or a signal unwinding it) remove the working file and a target
// made for it, so an incomplete file never takes a name, and a file that existed before stays as
// it was.
class ReceivedFile {
 public:
  ReceivedFile(platform::Dos& dos, Transfer& transfer, std::string_view target);
  ~ReceivedFile();
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  // Settles the target (created empty, or an existing file DOS could open for writing) and
  // opens the working file as TransferFile. False when either fails.
  bool Create();
  // Closes TransferFile (if open): the working file and a target made for it are removed.
  void Discard();
  // Cuts the working file to `size` when it holds more (0: as received). False on a failure.
  bool CutTo(uint32_t size);
  // Gives the working file the header's time, effective when it is put in place.
  void SetTime(std::string_view time_text);
  // Replaces the target by the working file. False when that fails (both are then removed as
  // by Discard).
  bool Commit();

 private:
  // The working file while TransferFile still holds it; nullptr once it was closed.
  platform::WorkingFile* Working() const;

  platform::Dos& dos_;
  Transfer& transfer_;
  std::string target_;
  platform::WorkingFile* working_ = nullptr;
};

}  // namespace torbel::ymodem
