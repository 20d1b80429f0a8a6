// SPDX-License-Identifier: GPL-3.0-or-later
#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

#include "catalog/format.h"
#include "catalog/message_numbers.h"
#include "ymodem/framing.h"
#include "ymodem/header.h"
#include "ymodem/ymodem.h"

namespace torbel::ymodem {

namespace {

constexpr uint8_t kRequestReads = 12;
constexpr uint8_t kHeaderResends = 5;
constexpr uint8_t kBlockRetries = 5;
constexpr uint8_t kEotTries = 5;
constexpr uint8_t kCansToCancel = 2;
// rb flushes its input right after writing a start request; a block that arrives within that
// moment is lost and costs a full time-out. The pause lets the flush happen first.
constexpr uint16_t kPauseAfterRequestMs = 10;
constexpr uint8_t kPlainFiles = platform::kAttrArchive;
// The header's room for the path: the size (at most 10 digits), a space, the time and two NULs
// take the rest.
constexpr size_t kLongestHeaderPath = kShortBlock - (1 + 10 + 1 + (kHeaderTimeRoom - 1) + 1);
static_assert(kLongestHeaderPath < kNameRoom, "a path that fits the header fits MatchPath");

// How a wait for the receiver's start request ended.
enum class Request : uint8_t { kCrc, kChecksum, kStream, kNone, kTimedOut, kCancelled };

// Twelve reads at most: 'C', NAK or 'G' end the wait, the second CAN cancels, other bytes are
// ignored. kTimedOut when the last read timed out, kNone after twelve bytes of no meaning.
Request WaitForStartRequest(link::Link& link) {
  uint8_t cans = 0;
  bool timed_out = false;
  for (uint8_t i = 0; i < kRequestReads; ++i) {
    const uint16_t byte = link.ReadByte(timed_out);
    if (timed_out) continue;
    if (byte == kCrcRequest) return Request::kCrc;
    if (byte == kNak) return Request::kChecksum;
    if (byte == kStreamRequest) return Request::kStream;
    if (byte == kCan && ++cans == kCansToCancel) return Request::kCancelled;
  }
  return timed_out ? Request::kTimedOut : Request::kNone;
}

// The drive and directory of the pattern, to be put before each name found.
std::string PatternPrefix(std::string_view pattern) {
  const size_t separator = pattern.find_last_of("\\/");
  if (separator != std::string_view::npos) return std::string(pattern.substr(0, separator + 1));
  if (pattern.size() >= 2 && pattern[1] == ':') return std::string(pattern.substr(0, 2));
  return {};
}

// Whether the file's whole length fits the 32-bit size that the header and the directory carry:
// a larger file would be announced cut short, and its copy would end in success.
bool SizeFitsTheHeader(platform::File& file) {
  if (!file.SeekEnd()) return true;
  const uint64_t length = file.Tell();
  file.Seek(0);
  return length <= UINT32_MAX;
}

// Names on the console a matching file that is left out, and marks the batch as one that did not
// send every file the device asked for.
void LeaveOut(platform::Platform& pc, const std::string& path, std::string_view why,
              bool& skipped) {
  pc.console.Write(path + " " + std::string(why) + "; not sent\n");
  skipped = true;
}

// Finds the next plain file of the search that can be opened and announced, opens it as
// TransferFile and sets TransferCount to its directory size. "" when no more match. A file whose
// path does not fit the header, that cannot be opened, or of 4 GiB or more is named on the console
// and skipped, and `skipped` is set: the device does not get every file it asked for.
const char* NextMatchingFile(platform::Platform& pc, Transfer& transfer, bool& skipped) {
  platform::Dos& dos = pc.dos;
  const std::string prefix = PatternPrefix(transfer.TransferName);
  for (;;) {
    transfer.MatchPath[0] = '\0';
    int found;
    if (transfer.FirstSearch) {
      transfer.FirstSearch = false;
      found = dos.FindFirst(transfer.TransferName, kPlainFiles, transfer.Search);
    } else {
      found = dos.FindNext(transfer.Search);
    }
    if (found != platform::kDosOk) return transfer.MatchPath;
    const std::string path = prefix + transfer.Search.entry.name;
    if (path.size() > kLongestHeaderPath) {
      LeaveOut(pc, path, "is too long a path for the YMODEM header", skipped);
      continue;
    }
    int error = platform::kDosOk;
    transfer.TransferFile = dos.OpenFile(path, platform::OpenMode::kRead, error);
    if (!transfer.TransferFile) {
      LeaveOut(pc, path, "cannot be opened for reading", skipped);
      continue;
    }
    if (!SizeFitsTheHeader(*transfer.TransferFile)) {
      transfer.TransferFile.reset();
      LeaveOut(pc, path, "is 4 GiB or larger: YMODEM cannot announce it", skipped);
      continue;
    }
    std::memcpy(transfer.MatchPath, path.data(), path.size());
    transfer.MatchPath[path.size()] = '\0';
    transfer.TransferCount = transfer.Search.entry.size;
    return transfer.MatchPath;
  }
}

// Reads `count` bytes of the file; false when the file ends or fails before.
bool ReadFully(platform::File& file, uint8_t* buffer, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    const long n = file.Read(buffer + got, count - got);
    if (n <= 0) return false;
    got += static_cast<uint32_t>(n);
  }
  return true;
}

// One file's data phase: the start request, the blocks, the EOT.
class FileDataSender {
 public:
  FileDataSender(core::Context& context, Transfer& transfer)
      : context_(context), link_(context.link), transfer_(transfer) {}
  uint8_t Run(uint16_t block_length);

 private:
  bool FillBlock();
  uint8_t SendBlock();
  uint8_t StreamedBlockSent();
  bool CancelledWhileStreaming();
  bool LetLineFallQuiet();
  uint8_t SendEot();

  core::Context& context_;
  link::Link& link_;
  Transfer& transfer_;
  uint16_t length_ = kLongBlock;
  uint8_t start_ = kStx;
  uint16_t number_ = 1;
  bool crc_mode_ = true;
  bool streaming_ = false;
  uint32_t sent_ = 0;
  uint32_t left_ = 0;
};

uint8_t FileDataSender::Run(uint16_t block_length) {
  length_ = block_length;
  start_ = block_length == kLongBlock ? kStx : kSoh;
  left_ = transfer_.TransferCount;
  link_.ReceiveTimeout = kWorkingTimeout;
  const Request request = WaitForStartRequest(link_);
  if (request != Request::kTimedOut && request != Request::kCancelled) {
    context_.sound.DelayMs(kPauseAfterRequestMs);
  }
  switch (request) {
    case Request::kChecksum:
      crc_mode_ = false;
      break;
    case Request::kStream:
      streaming_ = true;
      break;
    // Twelve bytes without a start request: the data go with CRC-16, as after 'C'.
    case Request::kCrc:
    case Request::kNone:
      break;
    case Request::kTimedOut:
    case Request::kCancelled:
      return CancelTransfer(context_, transfer_);
  }
  for (number_ = 1; left_ != 0; ++number_) {
    if (!FillBlock()) return CancelTransfer(context_, transfer_);
    const uint8_t result = SendBlock();
    if (result != core::kSuccess) return result;
    sent_ += length_;
    left_ -= length_;
    PrintPercentage(context_, sent_, transfer_.DeclaredSize);
  }
  return SendEot();
}

// The next block's data; the last one is filled with SUB, and goes as a 128-byte block when
// fewer than 128 bytes remain. A file shorter than its directory size is not padded out with
// stale data: false.
bool FileDataSender::FillBlock() {
  const uint32_t data = left_ < length_ ? left_ : length_;
  if (!ReadFully(*transfer_.TransferFile, transfer_.BlockBuffer, data)) return false;
  if (left_ < length_) {
    std::memset(transfer_.BlockBuffer + left_, kSub, length_ - left_);
    if (length_ == kLongBlock && left_ < kShortBlock) {
      length_ = kShortBlock;
      start_ = kSoh;
    }
    left_ = length_;
  }
  return true;
}

// A streaming receiver sends nothing while the blocks flow, so two CANs among the bytes that
// arrived since the last block are its cancel; the flush before the block would drop them and
// leave the device waiting for the rest of the file.
bool FileDataSender::CancelledWhileStreaming() {
  uint8_t cans = 0;
  while (link_.RingCount() != 0) {
    if (link_.RingTake() == kCan && ++cans == kCansToCancel) return true;
  }
  return false;
}

// A streaming receiver answers no block, so a device that has stopped reading is seen only by
// the line: once the port's output is stuck the file is given up as after blocks that no ACK
// answers, instead of queueing the rest of the file for a device that takes none of it.
uint8_t FileDataSender::StreamedBlockSent() {
  if (link_.platform().serial.OutputStuck()) return CancelTransfer(context_, transfer_);
  return core::kSuccess;
}

uint8_t FileDataSender::SendBlock() {
  uint8_t errors = 0;
  uint8_t cans = 0;
  if (streaming_ && CancelledWhileStreaming()) return CancelTransfer(context_, transfer_);
  link_.RingFlush();
  for (;;) {
    link_.SendByte(start_);
    link_.SendByte(static_cast<uint8_t>(number_));
    link_.SendByte(static_cast<uint8_t>(0xFF - static_cast<uint8_t>(number_)));
    link_.RingFlush();
    SendBlockBody(context_, crc_mode_, transfer_.BlockBuffer, length_);
    if (streaming_) return StreamedBlockSent();
    // A doubled or late answer to the block before is no answer to this one.
    DropStaleAnswers(link_);
    bool timed_out = false;
    const uint16_t answer = link_.ReadByte(timed_out);
    if (!timed_out && answer == kAck) {
      // A device that received the first copy late (the line stood still) answers each copy:
      // the second ACK must not answer the next block.
      if (errors != 0 && LetLineFallQuiet()) return CancelTransfer(context_, transfer_);
      return core::kSuccess;
    }
    if (!timed_out && answer == kCan && ++cans == kCansToCancel) {
      return CancelTransfer(context_, transfer_);
    }
    if (timed_out) link_.SendByte(kNak);
    if (++errors > kBlockRetries) return CancelTransfer(context_, transfer_);
    if (!timed_out && LetLineFallQuiet()) return CancelTransfer(context_, transfer_);
  }
}

// After an answer that is not an ACK the line is let fall quiet before the block goes again: an
// ACK that comes late (behind noise) would otherwise answer the repeat, and the device's answer
// to the repeat the block after it. True when the device's CANs came meanwhile.
bool FileDataSender::LetLineFallQuiet() {
  return DrainUntilQuiet(context_, kQuietTicks, kWorkingTimeout);
}

uint8_t FileDataSender::SendEot() {
  for (uint8_t i = 0; i < kEotTries; ++i) {
    link_.SendByte(kEot);
    DropStaleAnswers(link_);
    bool timed_out = false;
    const uint16_t answer = link_.ReadByte(timed_out);
    if (!timed_out && answer == kAck) {
      transfer_.TransferFile->Close();
      transfer_.TransferFile.reset();
      return core::kSuccess;
    }
    if (!timed_out && LetLineFallQuiet()) return core::kFailed;
  }
  return core::kFailed;
}

// The batch: a start request, a header block and the file's data for each match, then the
// empty header block.
class BatchSender {
 public:
  BatchSender(core::Context& context, Transfer& transfer)
      : context_(context), link_(context.link), transfer_(transfer) {}
  uint8_t Run(const char* pattern);

 private:
  enum class State { kWaitRequest, kHeader, kFile, kEnd };

  State WaitRequest();
  State SendHeader();
  State SendFile();
  State Finish(uint8_t result) {
    result_ = result;
    return State::kEnd;
  }

  core::Context& context_;
  link::Link& link_;
  Transfer& transfer_;
  bool found_ = false;
  bool skipped_ = false;  // a matching file could not be sent
  bool streaming_ = false;
  uint8_t result_ = core::kSuccess;
};

uint8_t BatchSender::Run(const char* pattern) {
  context_.sound.ResetProgressChirp();
  link_.ReceiveTimeout = kWorkingTimeout;
  link_.RingFlush();
  const size_t length = std::strlen(pattern);
  // A pattern is never cut into another one: one that does not fit matches nothing.
  if (length == 0 || length >= kNameRoom) return core::kNoSuchFile;
  std::memcpy(transfer_.TransferName, pattern, length + 1);
  transfer_.FirstSearch = true;
  State state = State::kWaitRequest;
  while (state != State::kEnd) {
    switch (state) {
      case State::kWaitRequest:
        state = WaitRequest();
        break;
      case State::kHeader:
        state = SendHeader();
        break;
      case State::kFile:
        state = SendFile();
        break;
      case State::kEnd:
        break;
    }
  }
  return result_;
}

BatchSender::State BatchSender::WaitRequest() {
  const Request request = WaitForStartRequest(link_);
  // The header block always carries CRC-16, so a request for the checksum is refused.
  if (request == Request::kTimedOut || request == Request::kChecksum ||
      request == Request::kCancelled) {
    return Finish(CancelTransfer(context_, transfer_));
  }
  if (request == Request::kStream) streaming_ = true;
  context_.sound.DelayMs(kPauseAfterRequestMs);
  std::memset(transfer_.BlockBuffer, 0, kShortBlock);
  if (NextMatchingFile(context_.platform, transfer_, skipped_)[0] != '\0') {
    transfer_.DeclaredSize = transfer_.TransferCount;
    if (context_.options.Verbose) context_.Print(catalog::kMsgSending, {transfer_.MatchPath});
    // NextMatchingFile passes no path longer than kLongestHeaderPath, so the header always fits.
    [[maybe_unused]] const bool fits =
        BuildHeader(transfer_.BlockBuffer, transfer_.MatchPath, transfer_.TransferCount,
                    HeaderTimeOfFile(transfer_));
    assert(fits);
    found_ = true;
  }
  return State::kHeader;
}

BatchSender::State BatchSender::SendHeader() {
  link_.RingFlush();
  for (uint8_t resends = 0;; ++resends) {
    link_.SendByte(kSoh);
    link_.SendByte(0x00);
    link_.SendByte(0xFF);
    SendBlockBody(context_, true, transfer_.BlockBuffer, kShortBlock);
    if (streaming_) break;
    DropStaleAnswers(link_);
    link_.ReceiveTimeout = kHeaderAckTimeout;
    bool timed_out = false;
    const uint16_t answer = link_.ReadByte(timed_out);
    link_.ReceiveTimeout = kWorkingTimeout;
    if (!timed_out && answer == kCan) return Finish(CancelTransfer(context_, transfer_));
    if (!timed_out && answer == kAck) break;
    if (resends == kHeaderResends) return Finish(CancelTransfer(context_, transfer_));
    // As for a data block: a late ACK must not answer the repeat.
    if (!timed_out && DrainUntilQuiet(context_, kQuietTicks, kWorkingTimeout)) {
      return Finish(CancelTransfer(context_, transfer_));
    }
  }
  // The other files went; a file left out still makes the batch's result "not sent".
  if (transfer_.MatchPath[0] == '\0') {
    return Finish(found_ && !skipped_ ? core::kSuccess : core::kNoSuchFile);
  }
  return State::kFile;
}

BatchSender::State BatchSender::SendFile() {
  FileDataSender data(context_, transfer_);
  const uint8_t result = data.Run(kLongBlock);
  if (result != core::kSuccess) {
    // After SendFileData's own cancel sequence the device receives it a second time.
    CancelTransfer(context_, transfer_);
    return Finish(result);
  }
  if (context_.options.Verbose) context_.Print(catalog::kMsgDone);
  return State::kWaitRequest;
}

}  // namespace

uint8_t BatchSend(core::Context& context, Transfer& transfer, const char* pattern) {
  BatchSender sender(context, transfer);
  return sender.Run(pattern);
}

}  // namespace torbel::ymodem
