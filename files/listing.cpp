// SPDX-License-Identifier: GPL-3.0-or-later
// D: the command interpreter's DIR output, caught in memory, reformatted and sent as a raw stream
// ended by Ctrl-Z.
#include <memory>
#include <string>

#include "catalog/message_numbers.h"
#include "files/files.h"
#include "files/listing_entry.h"
#include "files/raw_stream.h"
#include "link/link.h"
#include "platform/dir_layout.h"
#include "platform/string_file.h"
#include "platform/text_stream.h"
#include "protocol/result_code.h"

namespace torbel::files {

namespace {

using enum catalog::MessageNumber;

constexpr size_t kLinePiece = 254;  // characters per read, line feed included

// Columns 1 to 12 hold name, blank and extension, as DIR writes them.
constexpr size_t kNameColumns = platform::kDirNameColumns;
constexpr size_t kExtensionColumn = platform::kDirExtensionStart;
constexpr size_t kEntryEnd = platform::kDirEntryEnd;

// Ends a pause: 0x1A from the device, ESC, or Ctrl-E typed as the last key.
constexpr RawStreamRules kListingRules{false, kCtrlE};

// The number of file bytes that writing `line` in text mode produces (each LF as CR LF).
uint64_t TextLength(const std::string& line) {
  uint64_t length = line.size();
  for (char c : line) length += c == '\n' ? 1 : 0;
  return length;
}

// Rewrites each entry line in place. A line whose text form would not have its old length in
// the file (a bare LF, a stray CR) is left as it is, so that no neighbouring byte is overwritten.
void ReformatFile(platform::File& file) {
  platform::TextStream text(file);
  std::string line;
  for (;;) {
    const uint64_t start = text.Tell();
    if (!text.ReadLine(line, kLinePiece)) return;
    if (!IsListingEntry(line)) continue;
    const uint64_t end = text.Tell();
    if (TextLength(line) != end - start) continue;
    ReformatEntry(line);
    text.Seek(start);
    text.Write(line);
    text.Seek(end);
  }
}

// Lets DIR write the listing into memory, so that no file in a drive is created, changed or
// deleted: D works on a full or write-protected drive and leaves nothing behind. The '?' reply
// for a missing command interpreter is sent here, before the stream.
std::string CatchListing(core::Context& context, const std::string& command_line) {
  platform::Dos& dos = context.platform.dos;
  std::string output;
  const std::optional<std::string> interpreter = dos.GetEnvironment("COMSPEC");
  if (!interpreter.has_value() || interpreter->empty()) {
    context.SendReply(core::kRefused);
    return output;
  }
  dos.RunCommand(command_line, output);
  return output;
}

}  // namespace

bool IsListingEntry(const std::string& line) {
  return line.size() > kEntryEnd && line[kNameColumns] == ' ' && line[0] != ' ';
}

void ReformatEntry(std::string& line) {
  size_t n = kNameColumns;  // column of the name's last non-blank character
  while (n > 1 && line[n - 1] == ' ') --n;
  if (n < kNameColumns) {
    // Moving left, so each extension character is read before it can be overwritten.
    for (size_t i = 0; i < platform::kDirExtensionColumns; ++i) {
      line[n + 1 + i] = line[kExtensionColumn + i];
    }
    for (size_t column = n + 4; column < kEntryEnd; ++column) line[column] = ' ';
  }
  if (line[n - 1] != '.' && line[n + 1] != ' ') line[n] = '.';
}

void ListDirectory(core::Context& context, const char* argument) {
  context.sound.ResetProgressChirp();
  if (context.options.Verbose == 1) context.Print(kMsgDirectoryOf, {argument});
  const std::string command_line = std::string("DIR ") + argument;
  if (context.options.Loopback == 1) context.Print(kMsgExecuting, {command_line});
  platform::StringFile listing(CatchListing(context, command_line));
  ReformatFile(listing);
  listing.Seek(0);
  StreamEnd end = StreamEnd::kComplete;
  {
    link::PacedOutput paced(context.platform.serial);
    end = SendRawStream(context, listing, kListingRules);
    context.link.SendByte(kCtrlZ);
  }
  context.SendReply(ReplyAfter(end));
}

}  // namespace torbel::files
