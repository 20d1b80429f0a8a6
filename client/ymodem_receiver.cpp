#include "client/ymodem_receiver.h"

#include <memory>

#include "client/local_file.h"
#include "client/ymodem_header.h"

namespace torbel::client::ymodem {

namespace {

const std::string_view kBlockStarts("\x01\x02\x04", 3);

class Receiver {
 public:
  Receiver(DeviceLink& link, const std::string& dir, Progress& progress, const ReceiverTimes& t)
      : link_(link), dir_(dir), progress_(progress), times_(t) {}

  TransferOutcome Run();

 private:
  enum class State { kHeader, kData, kEnd };

  // Sends 'C' until a block start (or EOT) comes; false when the batch is over.
  bool Request(uint8_t& start);
  State ReceiveHeader();
  State Open(const HeaderInfo& header);
  State ReceiveData();
  // One good block, after NAKs for bad ones; false when the batch is over.
  bool ReadGoodBlock(uint8_t start, Block& block);
  State Store(const Block& block, uint8_t& expected);
  State Close();
  bool Send(uint8_t b);
  State Failed(TransferEnd end, std::string message);
  bool Stop(TransferEnd end, std::string message) {
    Failed(end, std::move(message));
    return false;
  }

  DeviceLink& link_;
  const std::string& dir_;
  Progress& progress_;
  ReceiverTimes times_;
  TransferOutcome outcome_;
  std::unique_ptr<PartFile> file_;
  HeaderInfo header_;
  std::string path_;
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
  Failed(TransferEnd::kLineError, StatusText(s));
  return false;
}

Receiver::State Receiver::Failed(TransferEnd end, std::string message) {
  progress_.Finish();
  Fail(link_, outcome_, end, std::move(message));
  return State::kEnd;
}

bool Receiver::Request(uint8_t& start) {
  for (int i = 0; i < times_.requests; ++i) {
    if (!Send(control::kCrcRequest)) return false;
    const Status s = AwaitByte(link_, kBlockStarts, times_.request_ms, start);
    if (s == Status::kTimedOut) continue;
    if (s != Status::kOk) return Stop(TransferEnd::kLineError, StatusText(s));
    if (start == kCancelled) return Stop(TransferEnd::kCancelledByPc, "cancelled by the PC");
    return true;
  }
  Failed(TransferEnd::kGivenUp, "the PC sent nothing");
  return false;
}

bool Receiver::ReadGoodBlock(uint8_t start, Block& block) {
  for (int tries = 0;; ++tries) {
    if (start == control::kEot) {
      block.data.clear();
      return true;
    }
    const BlockRead r = ReadBlock(link_, start, Check::kCrc16, block, times_.block_ms);
    if (r == BlockRead::kGood) return true;
    if (r == BlockRead::kLineError) return Stop(TransferEnd::kLineError, "port failed");
    if (tries == times_.retries) return Stop(TransferEnd::kGivenUp, "too many bad blocks");
    if (!Send(control::kNak)) return false;
    const Status s = AwaitByte(link_, kBlockStarts, times_.block_ms, start);
    if (s == Status::kOk && start == kCancelled) {
      return Stop(TransferEnd::kCancelledByPc, "cancelled by the PC");
    }
    if (s != Status::kOk) return Stop(TransferEnd::kGivenUp, "the PC fell silent");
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
  if (!ReadGoodBlock(start, block)) return State::kEnd;
  if (block.number != 0) return Failed(TransferEnd::kGivenUp, "no header block where one was due");
  const HeaderInfo header = ParseHeader(block.data);
  if (header.name.empty()) {
    progress_.Finish();
    Send(control::kAck);
    return State::kEnd;
  }
  return Open(header);
}

Receiver::State Receiver::Open(const HeaderInfo& header) {
  const std::string base = SafeBaseName(header.name);
  if (base.empty())
    return Failed(TransferEnd::kLocalError, "unusable file name '" + header.name + "'");
  header_ = header;
  path_ = dir_.empty() ? base : dir_ + "/" + base;
  file_ = std::make_unique<PartFile>();
  std::string error;
  if (!file_->Create(path_, error)) return Failed(TransferEnd::kLocalError, error);
  progress_.Start(base, header.size);
  return Send(control::kAck) ? State::kData : State::kEnd;
}

Receiver::State Receiver::ReceiveData() {
  uint8_t start = 0;
  if (!Request(start)) return State::kEnd;
  uint8_t expected = 1;
  for (;;) {
    Block block;
    if (!ReadGoodBlock(start, block)) return State::kEnd;
    if (start == control::kEot) return Close();
    const State next = Store(block, expected);
    if (next != State::kData) return next;
    const Status s = AwaitByte(link_, kBlockStarts, times_.block_ms, start);
    if (s == Status::kOk && start == kCancelled)
      return Failed(TransferEnd::kCancelledByPc, "cancelled by the PC");
    if (s != Status::kOk) return Failed(TransferEnd::kGivenUp, "the PC fell silent");
  }
}

Receiver::State Receiver::Store(const Block& block, uint8_t& expected) {
  // The block before the expected one is a repeat after a lost ACK: acknowledged, not stored.
  if (block.number == static_cast<uint8_t>(expected - 1)) {
    return Send(control::kAck) ? State::kData : State::kEnd;
  }
  if (block.number != expected) return Failed(TransferEnd::kGivenUp, "blocks out of sequence");
  std::string error;
  if (!file_->Write(block.data, error)) return Failed(TransferEnd::kLocalError, error);
  ++expected;
  progress_.Update(file_->written());
  return Send(control::kAck) ? State::kData : State::kEnd;
}

Receiver::State Receiver::Close() {
  if (header_.size > file_->written()) {
    return Failed(TransferEnd::kGivenUp, path_ + " is shorter than announced");
  }
  std::optional<uint64_t> size;
  if (header_.size != 0) size = header_.size;
  std::optional<std::time_t> mtime;
  if (header_.seconds) mtime = TimeOfHeaderSeconds(*header_.seconds);
  std::string error;
  if (!file_->Commit(size, mtime, error)) return Failed(TransferEnd::kLocalError, error);
  file_.reset();
  progress_.Finish();
  outcome_.files.push_back(path_);
  return Send(control::kAck) ? State::kHeader : State::kEnd;
}

}  // namespace

TransferOutcome ReceiveBatch(DeviceLink& link, const std::string& dir, Progress& progress,
                             const ReceiverTimes& times) {
  Receiver receiver(link, dir, progress, times);
  return receiver.Run();
}

}  // namespace torbel::client::ymodem
