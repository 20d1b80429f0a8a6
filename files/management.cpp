// SPDX-License-Identifier: GPL-3.0-or-later
// H, K, M and X: the current directory, deleting files, making and removing directories.
#include <string>

#include "catalog/message_numbers.h"
#include "files/files.h"
#include "files/raw_stream.h"
#include "protocol/result_code.h"

namespace torbel::files {

namespace {

using enum catalog::MessageNumber;

// Find-first masks: K matches ordinary files (read-only and archived ones included); X also
// finds directories.
constexpr uint8_t kFilesMask = platform::kAttrArchive;
constexpr uint8_t kDirectoriesMask = platform::kAttrDirectory;

bool Verbose(const core::Context& context) {
  return context.options.Verbose == 1;
}

// The success reply of these four commands: Ctrl-Z first with -z.
void ReplySuccess(core::Context& context) {
  if (context.options.CtrlZOnSuccess == 1) context.link.SendByte(kCtrlZ);
  context.SendReply(core::kSuccess);
}

// Sends the current drive and directory as "C:\" or "C:\NOTES\WORK"; nothing when DOS cannot
// report the directory.
void SendCurrentDirectory(core::Context& context) {
  platform::Dos& dos = context.platform.dos;
  std::string path;
  if (dos.GetCurrentDirectory(0, path) != platform::kDosOk) return;
  const std::string full =
      std::string(1, static_cast<char>('A' + dos.GetCurrentDrive())) + ":\\" + path;
  for (char c : full) context.link.SendByte(static_cast<uint8_t>(c));
}

// The directory part of a K pattern, to which the found 8.3 names are appended: everything up to
// its last backslash, or its drive ("A:") when it has a drive and no backslash.
std::string DirectoryPrefix(const std::string& pattern) {
  const size_t cut = pattern.rfind('\\');
  if (cut != std::string::npos) return pattern.substr(0, cut + 1);
  if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(0, 2);
  return std::string();
}

}  // namespace

void ChangeDirectory(core::Context& context, const char* argument) {
  platform::Dos& dos = context.platform.dos;
  const std::string target(argument);
  if (target.empty()) {
    SendCurrentDirectory(context);
    ReplySuccess(context);
    return;
  }
  if (Verbose(context)) context.Print(kMsgChanging, {target});
  if (target.size() >= 2 && target[1] == ':') {
    // A drive that does not exist leaves the current drive as it was.
    dos.SelectDrive(static_cast<uint8_t>(target[0] - 'A'));
    if (target.size() == 2) {
      // "A:\." names the root of the drive; a lone drive always reports success.
      dos.ChangeDirectory(target + "\\.");
      ReplySuccess(context);
      return;
    }
  }
  if (dos.ChangeDirectory(target) != platform::kDosOk) {
    context.SendReply(core::kNoDirectory);
    return;
  }
  ReplySuccess(context);
}

void DeleteFiles(core::Context& context, const char* argument) {
  platform::Dos& dos = context.platform.dos;
  std::string pattern(argument);
  if (!pattern.empty() && pattern.back() == '\\') pattern += "*.*";
  platform::FindData find;
  if (pattern.empty() || dos.FindFirst(pattern, kFilesMask, find) != platform::kDosOk) {
    context.SendReply(core::kNoSuchFile);
    return;
  }
  const std::string prefix = DirectoryPrefix(pattern);
  do {
    const std::string full = prefix + find.entry.name;
    // The file found is the one deleted, not whatever has taken its name since.
    if (dos.DeleteFound(find, full) != platform::kDosOk) context.Print(kMsgCannotDelete, {full});
    if (Verbose(context)) context.Print(kMsgDeleting, {full});
  } while (dos.FindNext(find) == platform::kDosOk);
  ReplySuccess(context);
}

void MakeDirectory(core::Context& context, const char* argument) {
  if (Verbose(context)) context.Print(kMsgCreatingDirectory, {argument});
  if (context.platform.dos.MakeDirectory(argument) != platform::kDosOk) {
    context.SendReply(core::kCannotMakeDir);
    return;
  }
  ReplySuccess(context);
}

void RemoveDirectory(core::Context& context, const char* argument) {
  platform::Dos& dos = context.platform.dos;
  platform::FindData find;
  if (*argument == '\0' || dos.FindFirst(argument, kDirectoriesMask, find) != platform::kDosOk) {
    context.SendReply(core::kNoDirectory);
    return;
  }
  if (Verbose(context)) context.Print(kMsgRemovingDirectory, {argument});
  if (dos.RemoveDirectory(argument) != platform::kDosOk) {
    context.SendReply(core::kCannotRemove);
    return;
  }
  ReplySuccess(context);
}

}  // namespace torbel::files
