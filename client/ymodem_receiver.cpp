// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/ymodem_receiver.h"

#include <algorithm>
#include <memory>

#include "client/local_file.h"
#include "client/ymodem_header.h"

namespace torbel::client::ymodem {

namespace {

const std::string_view kBlockStarts("\x01\x02\x04", 3);
constexpr uint8_t kStreamRequest = 'G';

class Receiver {
 public:
  Receiver(DeviceLink& link, const ReceiveOptions& options, Progress& progress,
           const ReceiverTimes& t)
      : link_(link), options_(options), progress_(progress), times_(t) {}

  TransferOutcome Run();

 private:
  enum class State { kHeader, kData, kEnd };

  // Sends the start request until a block start (or EOT) comes; false when the batch is over.
  bool Request(uint8_t& start);
  State ReceiveHeader();
  State Open(const HeaderInfo& header);
  State ReceiveData();
  // One good block, after NAKs for bad ones; false when the batch is over.
  bool ReadGoodBlock(uint8_t start, Block& block, unsigned number);
  State Store(const Block& block, uint8_t& expected, unsigned number);
  State Close();
  // The block's acknowledgement; none while streaming, where the PC does not read it.
  bool Acknowledge() { return options_.stream || Send(control::kAck); }
  bool Send(uint8_t b);
  State Failed(TransferEnd end, std::string message);
  bool Stop(TransferEnd end, std::string message) {
    Failed(end, std::move(message));
    return false;
  }
  bool Damaged(unsigned number);

  DeviceLink& link_;
  const ReceiveOptions& options_;
  Progress& progress_;
  ReceiverTimes times_;
  TransferOutcome outcome_;
  std::unique_ptr<PartFile> file_;  // null while a skipped file's blocks go by
  HeaderInfo header_;
  std::string path_;
  uint64_t received_ = 0;
  bool in_data_ = false;  // between a file's header and its EOT
};

TransferOutcome Receiver::Run() {
  State state = State::kHeader;
  while (state != State::kEnd) {
    state = state == State::kHeader ? ReceiveHeader() : ReceiveData();
  }
  file_.reset();
  return outcome_;
}

bool Receiver::Send(uint8_t b) {
  const Status s = link_.SendBytes(std::string_view(reinterpret_cast<const char*>(&b), 1));
  if (s == Status::kOk) return true;
  Failed(EndOfWait(s), StatusText(s));
  return false;
}

Receiver::State Receiver::Failed(TransferEnd end, std::string message) {
  progress_.Finish();
  if (end == TransferEnd::kInterrupted) {
    progress_.Note("interrupted: ending the transfer with the PC (Ctrl-C again to leave at once)");
  }
  file_.reset();
  // In the data phase the PC runs its cancel sequence twice; while streaming it finds the CANs
  // before its next block.
  Fail(link_, outcome_, end, std::move(message), in_data_ ? 2 : 1);
  return State::kEnd;
}

bool Receiver::Damaged(unsigned number) {
  return Stop(TransferEnd::kDamaged,
              "block " + std::to_string(number) + " of " + header_.name +
                  " arrived damaged; a streamed batch cannot send it again, so the batch was "
                  "ended and the file not kept (yget --no-stream asks for each block)");
}

bool Receiver::Request(uint8_t& start) {
  const uint8_t request = options_.stream ? kStreamRequest : control::kCrcRequest;
  for (int i = 0; i < times_.requests; ++i) {
    if (!Send(request)) return false;
    const Status s = AwaitByte(link_, kBlockStarts, times_.request_ms, start);
    if (s == Status::kTimedOut) continue;
    if (s != Status::kOk) return Stop(EndOfWait(s), StatusText(s));
    if (start == kCancelled) return Stop(TransferEnd::kCancelledByPc, "cancelled by the PC");
    return true;
  }
  Failed(TransferEnd::kGivenUp, "the PC sent nothing");
  return false;
}

bool Receiver::ReadGoodBlock(uint8_t start, Block& block, unsigned number) {
  for (int tries = 0;; ++tries) {
    if (start == control::kEot) {
      block.data.clear();
      return true;
    }
    const BlockRead r = ReadBlock(link_, start, Check::kCrc16, block, times_.block_ms);
    if (r == BlockRead::kGood) return true;
    if (r == BlockRead::kInterrupted) return Stop(TransferEnd::kInterrupted, "interrupted");
    if (r == BlockRead::kLineError) return Stop(TransferEnd::kLineError, "port failed");
    if (options_.stream) return Damaged(number);
    if (tries == times_.retries) return Stop(TransferEnd::kGivenUp, "too many bad blocks");
    // The rest of a damaged block, and a copy the PC sent after its own time-out, go by before
    // the one NAK: a NAK for each would be read as the answer to the next copy, and the PC's
    // answers would then run one block ahead of ours.
    if (r == BlockRead::kBad) {
      const Status d = link_.DiscardStale(DeviceLink::kQuietMs, times_.block_ms);
      if (d == Status::kInterrupted) return Stop(TransferEnd::kInterrupted, "interrupted");
    }
    if (!Send(control::kNak)) return false;
    const Status s = AwaitByte(link_, kBlockStarts, times_.block_ms, start);
    if (s == Status::kOk && start == kCancelled) {
      return Stop(TransferEnd::kCancelledByPc, "cancelled by the PC");
    }
    if (s != Status::kOk) return Stop(EndOfWait(s), "the PC fell silent");
  }
}

Receiver::State Receiver::ReceiveHeader() {
  uint8_t start = 0;
  if (!Request(start)) return State::kEnd;
  Block block;
  if (start == control::kEot) {
    // An EOT repeated because our ACK was lost: acknowledge it again.
    return Send(control::kAck) ? State::kHeader : State::kEnd;
  }
  if (!ReadGoodBlock(start, block, 0)) return State::kEnd;
  if (block.number != 0) return Failed(TransferEnd::kGivenUp, "no header block where one was due");
  const HeaderInfo header = ParseHeader(block.data);
  if (header.name.empty()) {
    progress_.Finish();
    if (!options_.stream) Send(control::kAck);
    return State::kEnd;
  }
  return Open(header);
}

Receiver::State Receiver::Open(const HeaderInfo& header) {
  header_ = header;
  received_ = 0;
  file_.reset();
  const std::string base = SafeBaseName(header.name);
  path_ = base.empty() || options_.dir.empty() ? base : PathInFolder(options_.dir, base);
  // A skipped file's blocks are taken and dropped: the rest of the batch still comes.
  if (base.empty() || !DosName(base)) {
    outcome_.skipped.push_back("'" + header.name + "' (not an 8.3 name)");
  } else if (base[0] == '-') {
    // It would be read as an option by the next command given it.
    outcome_.skipped.push_back("'" + header.name + "' (a name starting with '-')");
  } else if (!MatchesDosPattern(options_.pattern, base)) {
    outcome_.skipped.push_back("'" + header.name + "' (not asked for: " + options_.pattern + ")");
  } else if (!options_.overwrite && Replaces(path_)) {
    outcome_.skipped.push_back(path_ + " (exists; -f replaces it)");
  } else {
    file_ = std::make_unique<PartFile>();
    std::string error;
    if (!file_->Create(path_, error)) return Failed(TransferEnd::kLocalError, error);
    progress_.Start(base, header.size);
  }
  in_data_ = true;
  return Acknowledge() ? State::kData : State::kEnd;
}

Receiver::State Receiver::ReceiveData() {
  uint8_t start = 0;
  if (!Request(start)) return State::kEnd;
  uint8_t expected = 1;
  for (unsigned number = 1;; ++number) {
    Block block;
    if (!ReadGoodBlock(start, block, number)) return State::kEnd;
    if (start == control::kEot) return Close();
    const State next = Store(block, expected, number);
    if (next != State::kData) return next;
    const Status s = AwaitByte(link_, kBlockStarts, times_.block_ms, start);
    if (s == Status::kOk && start == kCancelled)
      return Failed(TransferEnd::kCancelledByPc, "cancelled by the PC");
    if (s != Status::kOk) return Failed(EndOfWait(s), "the PC fell silent");
  }
}

Receiver::State Receiver::Store(const Block& block, uint8_t& expected, unsigned number) {
  // The block before the expected one is a repeat after a lost ACK: acknowledged, not stored.
  if (!options_.stream && block.number == static_cast<uint8_t>(expected - 1)) {
    return Send(control::kAck) ? State::kData : State::kEnd;
  }
  if (block.number != expected) {
    if (options_.stream) {
      Damaged(number);
      return State::kEnd;
    }
    return Failed(TransferEnd::kGivenUp, "blocks out of sequence");
  }
  // The filler of the last block is no part of the file: a device or FIFO written straight
  // through cannot be cut afterwards.
  std::string_view data = block.data;
  if (header_.size != 0) data = data.substr(0, header_.size - std::min(header_.size, received_));
  std::string error;
  if (file_ && !file_->Write(data, error)) return Failed(TransferEnd::kLocalError, error);
  ++expected;
  received_ += block.data.size();
  // The filler of the last block is no part of the file.
  progress_.Update(header_.size != 0 ? std::min(received_, header_.size) : received_);
  return Acknowledge() ? State::kData : State::kEnd;
}

Receiver::State Receiver::Close() {
  in_data_ = false;
  if (header_.size > received_) {
    return Failed(TransferEnd::kGivenUp, path_ + " is shorter than announced");
  }
  if (file_) {
    std::optional<uint64_t> size;
    if (header_.size != 0) size = header_.size;
    std::optional<std::time_t> mtime;
    if (header_.seconds) mtime = TimeOfHeaderSeconds(*header_.seconds);
    std::string error;
    if (!file_->Commit(size, mtime, error)) return Failed(TransferEnd::kLocalError, error);
    file_.reset();
    progress_.Finish();
    outcome_.files.push_back(path_);
  }
  return Send(control::kAck) ? State::kHeader : State::kEnd;
}

}  // namespace

TransferOutcome ReceiveBatch(DeviceLink& link, const ReceiveOptions& options, Progress& progress,
                             const ReceiverTimes& times) {
  Receiver receiver(link, options, progress, times);
  return receiver.Run();
}

}  // namespace torbel::client::ymodem
