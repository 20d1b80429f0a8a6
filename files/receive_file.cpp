// SPDX-License-Identifier: GPL-3.0-or-later
// S and T: a raw stream from the device into a PC file, the previous copy kept as .BAK.
#include <memory>
#include <string>

#include "catalog/message_numbers.h"
#include "files/backup_name.h"
#include "files/files.h"
#include "files/raw_stream.h"
#include "protocol/result_code.h"

namespace torbel::files {

namespace {

using enum catalog::MessageNumber;

enum class Backup : uint8_t { kNoFile, kKept, kFailed };

// Whether the name is a hidden or a system file. DOS creates no file over one, so S and T leave
// it, and a backup beside it, as they are.
bool IsHiddenOrSystem(platform::Dos& dos, const std::string& name) {
  constexpr uint8_t kProtected = platform::kAttrHidden | platform::kAttrSystem;
  platform::FindData find;
  return dos.FindFirst(name, kProtected, find) == platform::kDosOk &&
         (find.entry.attributes & kProtected) != 0;
}

// Removes the old backup and gives the current file the backup name. kFailed when the current
// file exists but could not be renamed, or is hidden or a system file: it must then not be
// truncated. A hidden or system backup is not deleted, so the rename then fails; nor is a backup
// name that is only the alias of another host file ("quarterly budget 3.bak" as QUARTE~1.BAK
// beside QUARTE~1.TXT), which names an unrelated file.
Backup KeepBackup(core::Context& context, const std::string& name, const std::string& backup) {
  platform::Dos& dos = context.platform.dos;
  const bool verbose = context.options.Verbose == 1;
  if (IsHiddenOrSystem(dos, name)) return Backup::kFailed;
  if (!IsHiddenOrSystem(dos, backup) && !dos.IsAlias(backup) &&
      dos.DeleteFile(backup) == platform::kDosOk && verbose) {
    context.Print(kMsgDeleting, {backup});
  }
  if (!dos.FileExists(name)) return Backup::kNoFile;
  if (verbose) context.Print(kMsgRenaming, {name, backup});
  return dos.RenameFile(name, backup) == platform::kDosOk ? Backup::kKept : Backup::kFailed;
}

// Writes the device's bytes until 0x1A or a time-out; neither is written. Without a file the
// bytes are read and dropped. ESC at the keyboard leaves through ExitJump from ReadByte; the
// caller's handle then closes the file.
void ReceiveStream(core::Context& context, platform::File* file) {
  bool timed_out = false;
  uint16_t byte = context.link.ReadByte(timed_out);
  while (!timed_out && byte != kCtrlZ) {
    const uint8_t data = static_cast<uint8_t>(byte);
    if (file != nullptr) file->Write(&data, 1);
    byte = context.link.ReadByte(timed_out);
    context.sound.ProgressChirp();
  }
}

// Keeps the current file as the backup and creates the new one. The create is exclusive, so a
// file is never truncated: one that another program made a moment ago, which no search had shown
// yet, is kept as the backup in its turn. When a file was already kept, one that appeared after
// that is left alone (its backup would replace the one just made) and the create fails. `tried`
// tells whether a create was tried at all (not when the current file could not be renamed).
std::unique_ptr<platform::File> CreateKeepingBackup(core::Context& context, const std::string& name,
                                                    const std::string& backup, bool& tried) {
  int error = platform::kDosOk;
  tried = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Backup kept = KeepBackup(context, name, backup);
    if (kept == Backup::kFailed) return nullptr;
    tried = true;
    platform::Dos& dos = context.platform.dos;
    std::unique_ptr<platform::File> file = kept == Backup::kKept
                                               ? dos.CreateReplacement(name, backup, error)
                                               : dos.CreateNewFile(name, 0, error);
    if (file != nullptr || error != platform::kDosFileExists || kept == Backup::kKept) return file;
  }
  return nullptr;
}

}  // namespace

std::string BackupName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('\\', dot) != std::string_view::npos) {
    return std::string(name) + ".BAK";
  }
  return std::string(name.substr(0, dot)) + ".BAK";
}

void RefuseFile(core::Context& context) {
  ReceiveStream(context, nullptr);
  context.SendReply(core::kFailed);
}

void ReceiveFile(core::Context& context, const char* argument) {
  platform::Dos& dos = context.platform.dos;
  context.sound.ResetProgressChirp();
  const std::string name(argument);
  const std::string backup = BackupName(name);
  // The device sends its stream without waiting for an answer. When the file cannot take it,
  // the stream is read to its end before the reply, so that its bytes are never taken for
  // requests (an ENQ in the data would otherwise start one).
  bool tried = false;
  std::unique_ptr<platform::File> file;
  {
    // Another server storing the same name waits until the backup and the new file are made; a
    // file it is still receiving is in use and is neither deleted nor renamed.
    int error = platform::kDosOk;
    std::unique_ptr<platform::FolderHold> hold = dos.HoldFolder(name, error);
    if (hold != nullptr) file = CreateKeepingBackup(context, name, backup, tried);
  }
  if (tried && context.options.Verbose == 1) context.Print(kMsgCreating, {name});
  if (file == nullptr) return RefuseFile(context);
  ReceiveStream(context, file.get());
  if (context.options.Verbose == 1) context.Print(kMsgClosing, {name});
  const bool closed = file->Close();
  file.reset();
  if (!closed) {
    dos.DeleteFile(name);
    context.SendReply(core::kIncomplete);
    return;
  }
  context.SendReply(core::kSuccess);
}

}  // namespace torbel::files
