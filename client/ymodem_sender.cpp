// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/ymodem_sender.h"

#include <algorithm>

#include "client/ymodem_header.h"

namespace torbel::client::ymodem {

namespace {

const std::string_view kRequests("C\x15", 2);
const std::string_view kAnswers("\x06\x15", 2);

class Sender {
 public:
  Sender(DeviceLink& link, Progress& progress, const SenderTimes& times)
      : link_(link), progress_(progress), times_(times) {}

  TransferOutcome Run(const std::vector<OutgoingFile>& files);

 private:
  // Waits for a start request; sets the check kind for the data that follows.
  bool AwaitRequest(int timeout_ms);
  // Sends one framed block (or EOT) until it is acknowledged. A data block that took more than
  // one try is followed by a quiet line before the next: the PC may answer each copy.
  bool SendUntilAcked(const std::string& frame, bool data_block = false);
  bool SendFile(const OutgoingFile& file);
  bool Stop(TransferEnd end, std::string message);

  DeviceLink& link_;
  Progress& progress_;
  SenderTimes times_;
  Check check_ = Check::kCrc16;
  TransferOutcome outcome_;
};

bool Sender::Stop(TransferEnd end, std::string message) {
  progress_.Finish();
  if (end == TransferEnd::kInterrupted) {
    progress_.Note("interrupted: ending the transfer with the PC (Ctrl-C again to leave at once)");
  }
  Fail(link_, outcome_, end, std::move(message));
  return false;
}

bool Sender::AwaitRequest(int timeout_ms) {
  uint8_t got = 0;
  const Status s = AwaitByte(link_, kRequests, timeout_ms, got);
  if (s == Status::kTimedOut) return Stop(TransferEnd::kGivenUp, "the PC did not ask for data");
  if (s != Status::kOk) return Stop(EndOfWait(s), StatusText(s));
  if (got == kCancelled) return Stop(TransferEnd::kCancelledByPc, "cancelled by the PC");
  check_ = got == control::kNak ? Check::kChecksum : Check::kCrc16;
  return true;
}

bool Sender::SendUntilAcked(const std::string& frame, bool data_block) {
  for (int tries = 0; tries <= times_.retries; ++tries) {
    // A doubled or late answer to the block before is no answer to this one. It is dropped
    // before the write: the PC's answer to this block can follow the write at once.
    link_.DropReceived();
    const Status w = link_.SendBytes(frame);
    if (w != Status::kOk) return Stop(EndOfWait(w), StatusText(w));
    uint8_t got = 0;
    const Status s = AwaitByte(link_, kAnswers, times_.ack_ms, got);
    if (s == Status::kOk && got == control::kAck) {
      // A PC that received the first copy late answers each copy: the second ACK must not
      // answer the next block.
      if (data_block && tries != 0 &&
          link_.DiscardStale(DeviceLink::kQuietMs, times_.ack_ms) == Status::kInterrupted) {
        return Stop(TransferEnd::kInterrupted, "interrupted");
      }
      return true;
    }
    if (s == Status::kOk && got == kCancelled)
      return Stop(TransferEnd::kCancelledByPc, "cancelled by the PC");
    if (s != Status::kOk && s != Status::kTimedOut) return Stop(EndOfWait(s), StatusText(s));
    // After a NAK the line falls quiet before the repeat: a late ACK must not answer it.
    if (s == Status::kOk) {
      const Status d = link_.DiscardStale(DeviceLink::kQuietMs, times_.ack_ms);
      if (d == Status::kInterrupted) return Stop(TransferEnd::kInterrupted, "interrupted");
    }
  }
  return Stop(TransferEnd::kGivenUp, "the PC did not acknowledge");
}

bool Sender::SendFile(const OutgoingFile& file) {
  const uint64_t size = file.source ? file.source->size() : file.data.size();
  HeaderInfo info{file.name, size, HeaderSecondsOfTime(file.mtime)};
  const std::optional<std::string> header = BuildHeader(info);
  if (!header) return Stop(TransferEnd::kLocalError, file.name + ": name too long for a header");
  if (!SendUntilAcked(FrameBlock(0, *header, kShortBlock, Check::kCrc16))) return false;
  if (!AwaitRequest(times_.request_ms)) return false;
  progress_.Start(file.name, size);
  uint8_t number = 1;
  for (uint64_t at = 0; at < size; ++number) {
    const uint64_t left = size - at;
    const size_t length = left < kShortBlock ? kShortBlock : kLongBlock;
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(left, length));
    std::string_view chunk;
    std::string error;
    if (!file.source) {
      chunk = std::string_view(file.data).substr(static_cast<size_t>(at), taken);
    } else if (!file.source->Bytes(at, taken, chunk, error)) {
      // Never padded: the PC is told the transfer failed, not given a file that was not there.
      return Stop(TransferEnd::kLocalError, error);
    }
    if (!SendUntilAcked(FrameBlock(number, chunk, length, check_), true)) return false;
    at += chunk.size();
    progress_.Update(at);
  }
  if (file.source) file.source->Close();
  if (!SendUntilAcked(std::string(1, static_cast<char>(control::kEot)))) return false;
  progress_.Finish();
  outcome_.files.push_back(file.name);
  return true;
}

TransferOutcome Sender::Run(const std::vector<OutgoingFile>& files) {
  int wait = times_.first_request_ms;
  for (const OutgoingFile& file : files) {
    if (!AwaitRequest(wait) || !SendFile(file)) return outcome_;
    wait = times_.request_ms;
  }
  if (AwaitRequest(wait)) {
    SendUntilAcked(FrameBlock(0, {}, kShortBlock, Check::kCrc16, 0));
  }
  return outcome_;
}

}  // namespace

TransferOutcome SendBatch(DeviceLink& link, const std::vector<OutgoingFile>& files,
                          Progress& progress, const SenderTimes& times) {
  Sender sender(link, progress, times);
  return sender.Run(files);
}

}  // namespace torbel::client::ymodem
