// D: the command interpreter's DIR output, caught in TORBEL.$$$, reformatted and sent as a raw
// stream ended by Ctrl-Z.
#include <memory>
#include <string>

#include "core/result_code.h"
#include "files/files.h"
#include "files/listing_entry.h"
#include "files/raw_stream.h"
#include "link/link.h"
#include "platform/text_stream.h"

namespace torbel::files {

namespace {

constexpr uint16_t kMsgDirectoryOf = 13;
constexpr uint16_t kMsgExecuting = 14;

constexpr char kTemporaryName[] = "TORBEL.$$$";
constexpr uint8_t kTemporaryAttributes = platform::kAttrHidden | platform::kAttrSystem;
constexpr size_t kLinePiece = 254;  // characters per read, line feed included

constexpr size_t kNameColumns = 8;
constexpr size_t kExtensionColumn = 9;  // index of column 10
constexpr size_t kEntryEnd = 12;        // columns 1 to 12 hold name, blank and extension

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

// Creates the empty temporary file and lets DIR fill it; false when it cannot be created. The
// '?' reply for a missing command interpreter is sent here, before the stream.
bool CatchListing(core::Context& context, const std::string& command_line) {
  platform::Dos& dos = context.platform.dos;
  int error = platform::kDosOk;
  std::unique_ptr<platform::File> created =
      dos.CreateFile(kTemporaryName, kTemporaryAttributes, error);
  if (created == nullptr) return false;
  created->Close();
  const std::optional<std::string> interpreter = dos.GetEnvironment("COMSPEC");
  if (!interpreter.has_value() || interpreter->empty()) {
    context.SendReply(core::kRefused);
    return true;
  }
  dos.RunCommand(command_line);
  return true;
}

// Reformats and sends the caught listing; false when the file could not be opened again.
bool SendListing(core::Context& context) {
  platform::Dos& dos = context.platform.dos;
  int error = platform::kDosOk;
  std::unique_ptr<platform::File> file =
      dos.OpenFile(kTemporaryName, platform::OpenMode::kReadWrite, error);
  if (file == nullptr) return false;
  ReformatFile(*file);
  file->Close();
  file = dos.OpenFile(kTemporaryName, platform::OpenMode::kRead, error);
  if (file == nullptr) return false;
  SendRawStream(context, *file, kListingRules);
  return true;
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
    for (size_t i = 0; i < 3; ++i) line[n + 1 + i] = line[kExtensionColumn + i];
    for (size_t column = n + 4; column < kEntryEnd; ++column) line[column] = ' ';
  }
  if (line[n - 1] != '.' && line[n + 1] != ' ') line[n] = '.';
}

// A temporary file that cannot be created or opened again still gives the device the stream it
// waits for (only 0x1A) and then '&', the reply for a file the PC cannot create.
void ListDirectory(core::Context& context, const char* argument) {
  context.sound.ResetProgressChirp();
  if (context.options.Verbose == 1) context.Print(kMsgDirectoryOf, {argument});
  const std::string command_line = std::string("DIR ") + argument + " >> " + kTemporaryName;
  if (context.options.Loopback == 1) context.Print(kMsgExecuting, {command_line});
  const bool created = CatchListing(context, command_line);
  bool sent = false;
  {
    link::PacedOutput paced(context.platform.serial);
    sent = created && SendListing(context);
    context.link.SendByte(kCtrlZ);
  }
  if (created) context.platform.dos.DeleteFile(kTemporaryName);
  context.SendReply(sent ? core::kSuccess : core::kFailed);
}

}  // namespace torbel::files
