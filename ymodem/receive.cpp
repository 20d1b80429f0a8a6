// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstring>
#include <string>

#include "catalog/format.h"
#include "catalog/message_numbers.h"
#include "ymodem/framing.h"
#include "ymodem/header.h"
#include "ymodem/receive_file.h"
#include "ymodem/ymodem.h"

namespace torbel::ymodem {

namespace {

constexpr uint8_t kInvitations = 10;
constexpr uint8_t kHeaderNaks = 6;       // the sixth NAK for a header block ends the batch
constexpr uint8_t kStartRequests = 10;   // per file, renewed by each block stored
constexpr uint8_t kCrcRequests = 4;      // then NAK: checksum
constexpr uint8_t kBlockRejections = 6;  // the sixth rejection in a row ends the file

// One file's data phase: from the start request to the EOT.
class FileDataReceiver {
 public:
  FileDataReceiver(core::Context& context, Transfer& transfer)
      : context_(context), link_(context.link), transfer_(transfer) {}
  uint8_t Run();

 private:
  enum class State { kRequest, kDispatch, kBlock, kReject, kResync, kEnd };

  State Request();
  State Dispatch();
  State Block();
  State Accept(uint8_t number);
  bool Store();
  State Reject();
  State Resync();
  State Finish(uint8_t result) {
    result_ = result;
    return State::kEnd;
  }
  void Read() { byte_ = link_.ReadByte(timed_out_); }
  void ReportChecksum();

  core::Context& context_;
  link::Link& link_;
  Transfer& transfer_;
  uint8_t expected_ = 1;
  uint8_t errors_ = 0;
  uint8_t requests_ = 0;  // start requests sent since the file began or a block was stored
  bool stored_ = false;   // a block is stored: the check value is settled for the file
  uint16_t length_ = 0;
  bool crc_mode_ = true;
  uint16_t byte_ = 0;
  bool timed_out_ = false;
  uint8_t result_ = core::kSuccess;
};

uint8_t FileDataReceiver::Run() {
  transfer_.TransferCount = 0;
  link_.ReceiveTimeout = kWorkingTimeout;
  State state = State::kRequest;
  while (state != State::kEnd) {
    switch (state) {
      case State::kRequest:
        state = Request();
        break;
      case State::kDispatch:
        state = Dispatch();
        break;
      case State::kBlock:
        state = Block();
        break;
      case State::kReject:
        state = Reject();
        break;
      case State::kResync:
        state = Resync();
        break;
      case State::kEnd:
        break;
    }
  }
  return result_;
}

// The start requests are one budget per file, renewed only by a stored block: bytes that start
// no block use it up instead of starting a new series, so a device that sends something else
// (enquiries after its sender died, line noise) cannot keep the server in the receive for ever.
// Once a block is stored the check value is settled and a request is a NAK: the sender repeats
// what it sent last, with the check value it has used all along.
FileDataReceiver::State FileDataReceiver::Request() {
  while (requests_ < kStartRequests) {
    if (!stored_) crc_mode_ = requests_ < kCrcRequests;
    ++requests_;
    link_.SendByte(stored_ || !crc_mode_ ? kNak : kCrcRequest);
    Read();
    if (timed_out_) continue;
    if (byte_ == kCan) return Finish(core::kCancelled);
    return State::kDispatch;
  }
  return Finish(core::kFailed);
}

// A byte that starts no block is most often the rest of a damaged one: the line is let fall
// quiet first, so that the whole of it costs one request rather than one per byte.
FileDataReceiver::State FileDataReceiver::Resync() {
  if (DrainUntilQuiet(context_, kQuietTicks, kWorkingTimeout)) {
    return Finish(CancelTransfer(context_, transfer_));
  }
  return State::kRequest;
}

FileDataReceiver::State FileDataReceiver::Dispatch() {
  switch (byte_) {
    case kEot:
      // Data short of the declared size are not a complete file: storing NULs in place of
      // bytes the sender never sent would report them as received.
      if (transfer_.DeclaredSize != 0 && transfer_.TransferCount < transfer_.DeclaredSize) {
        CancelTransfer(context_, transfer_);
        return Finish(core::kIncomplete);
      }
      link_.SendByte(kAck);
      return Finish(core::kSuccess);
    case kSoh:
      length_ = kShortBlock;
      return State::kBlock;
    case kStx:
      length_ = kLongBlock;
      return State::kBlock;
    case kCan:
      Read();
      if (!timed_out_ && byte_ == kCan) return Finish(CancelTransfer(context_, transfer_));
      return timed_out_ ? State::kRequest : State::kResync;
    default:
      return timed_out_ ? State::kRequest : State::kResync;
  }
}

FileDataReceiver::State FileDataReceiver::Block() {
  Read();
  if (timed_out_) return State::kReject;
  const uint8_t number = static_cast<uint8_t>(byte_);
  Read();
  if (timed_out_ || byte_ != static_cast<uint8_t>(0xFF - number)) return State::kReject;
  if (ReceiveBlockBody(context_, crc_mode_, transfer_.BlockBuffer, length_) != kBodyGood) {
    return State::kReject;
  }
  return Accept(number);
}

// The block reaches the file before its ACK: a full disk or a file-size limit is seen at the
// block that meets it, never after the device was told that later blocks arrived.
bool FileDataReceiver::Store() {
  platform::File& file = *transfer_.TransferFile;
  const long written = file.Write(transfer_.BlockBuffer, length_);
  return written == static_cast<long>(length_) && file.Flush();
}

// A good block: the expected one is stored; the one before it is the device's repeat after a
// lost ACK (or, before block 1, a repeated header block) and is acknowledged without storing.
// Any other block is not acknowledged: it is not stored, and a device that took the ACK for an
// end-of-batch header sent after a stale answer would count a file as delivered that is not.
FileDataReceiver::State FileDataReceiver::Accept(uint8_t number) {
  const bool repeat = number == static_cast<uint8_t>(expected_ - 1);
  if (number != expected_ && !repeat) return Finish(CancelTransfer(context_, transfer_));
  if (!repeat && !Store()) {
    CancelTransfer(context_, transfer_);
    return Finish(core::kIncomplete);
  }
  link_.SendByte(kAck);
  Read();
  errors_ = 0;
  if (repeat) return State::kDispatch;
  if (!stored_ && !crc_mode_) ReportChecksum();
  stored_ = true;
  requests_ = 0;
  transfer_.TransferCount += length_;
  PrintPercentage(context_, transfer_.TransferCount, transfer_.DeclaredSize);
  expected_ = static_cast<uint8_t>(number + 1);
  return State::kDispatch;
}

// The device did not answer the CRC requests and the file's data carry the 8-bit checksum, which
// lets one damaged block in 256 pass where CRC-16 lets one in 65,536: the user is told which file
// came with the weaker check.
void FileDataReceiver::ReportChecksum() {
  if (context_.options.Verbose == 0) return;
  context_.Write(std::string(transfer_.TransferName) +
                 " comes with the 8-bit checksum: a damaged block is caught less surely than "
                 "with CRC-16\n");
}

// The rest of the damaged block and whatever the noise added to it go by before the one NAK: a
// NAK for each stray byte would make the sender count many failures for one block.
FileDataReceiver::State FileDataReceiver::Reject() {
  if (DrainUntilQuiet(context_, kQuietTicks, kWorkingTimeout)) {
    return Finish(CancelTransfer(context_, transfer_));
  }
  link_.SendByte(kNak);
  Read();
  if (++errors_ < kBlockRejections) return State::kDispatch;
  return Finish(CancelTransfer(context_, transfer_));
}

// The batch: header invitations, header blocks, and each file in turn.
class BatchReceiver {
 public:
  BatchReceiver(core::Context& context, Transfer& transfer)
      : context_(context), link_(context.link), transfer_(transfer) {}
  uint8_t Run();

 private:
  enum class State { kInvite, kDispatch, kHeader, kRejectHeader, kResync, kFile, kEnd };

  State Invite();
  State Dispatch();
  State Header();
  State RejectHeader();
  State ReceiveFile();
  uint8_t ReceiveInto(ReceivedFile& file, const HeaderFields& fields);
  State Finish(uint8_t result) {
    result_ = result;
    return State::kEnd;
  }
  void Read() { byte_ = link_.ReadByte(timed_out_); }
  void ReportChecksum();

  core::Context& context_;
  link::Link& link_;
  Transfer& transfer_;
  uint8_t nak_count_ = 0;
  uint8_t invitations_ = 0;  // start requests sent for the next header
  uint16_t byte_ = 0;
  bool timed_out_ = false;
  uint8_t result_ = core::kSuccess;
};

uint8_t BatchReceiver::Run() {
  context_.sound.ResetProgressChirp();
  link_.ReceiveTimeout = kWorkingTimeout;
  State state = State::kInvite;
  while (state != State::kEnd) {
    switch (state) {
      case State::kInvite:
        state = Invite();
        break;
      case State::kDispatch:
        state = Dispatch();
        break;
      case State::kHeader:
        state = Header();
        break;
      case State::kRejectHeader:
        state = RejectHeader();
        break;
      case State::kResync:
        // The rest of a damaged header goes by before the next invitation.
        state = DrainUntilQuiet(context_, kQuietTicks, kWorkingTimeout)
                    ? Finish(CancelTransfer(context_, transfer_))
                    : State::kInvite;
        break;
      case State::kFile:
        state = ReceiveFile();
        break;
      case State::kEnd:
        break;
    }
  }
  return result_;
}

// The ten invitations are a budget for each file: a byte that starts no header uses one up
// rather than starting a new series, so a device that keeps sending something else (enquiries
// after its sender died, line noise) cannot keep the server in the receive for ever.
BatchReceiver::State BatchReceiver::Invite() {
  nak_count_ = 0;
  while (invitations_ < kInvitations) {
    ++invitations_;
    link_.RingFlush();
    link_.SendByte(kCrcRequest);
    Read();
    if (timed_out_) continue;
    if (byte_ == kCan) return Finish(core::kCancelled);
    link_.ReceiveTimeout = kWorkingTimeout;
    return State::kDispatch;
  }
  return Finish(CancelTransfer(context_, transfer_));
}

BatchReceiver::State BatchReceiver::Dispatch() {
  switch (byte_) {
    case kEot:
      return Finish(core::kSuccess);
    case kSoh:
      return State::kHeader;
    case kStx:
      return Finish(CancelTransfer(context_, transfer_));
    case kCan:
      Read();
      if (!timed_out_ && byte_ == kCan) return Finish(CancelTransfer(context_, transfer_));
      return timed_out_ ? State::kInvite : State::kResync;
    default:
      return timed_out_ ? State::kInvite : State::kResync;
  }
}

BatchReceiver::State BatchReceiver::Header() {
  Read();
  if (timed_out_) return State::kInvite;
  if (byte_ != 0) return State::kResync;
  Read();
  if (timed_out_) return State::kRejectHeader;
  if (byte_ != 0xFF) return State::kResync;
  if (ReceiveBlockBody(context_, true, transfer_.BlockBuffer, kShortBlock) != kBodyGood) {
    return State::kRejectHeader;
  }
  return State::kFile;
}

BatchReceiver::State BatchReceiver::RejectHeader() {
  if (DrainUntilQuiet(context_, kQuietTicks, kWorkingTimeout)) {
    return Finish(CancelTransfer(context_, transfer_));
  }
  link_.SendByte(kNak);
  Read();
  if (++nak_count_ < kHeaderNaks) return State::kDispatch;
  return Finish(CancelTransfer(context_, transfer_));
}

BatchReceiver::State BatchReceiver::ReceiveFile() {
  const HeaderFields fields = ParseHeader(transfer_.BlockBuffer);
  if (fields.name.empty()) {
    link_.SendByte(kAck);
    return Finish(core::kSuccess);
  }
  std::memcpy(transfer_.TransferName, fields.name.data(), fields.name.size());
  transfer_.TransferName[fields.name.size()] = '\0';
  if (context_.options.Verbose) context_.Print(catalog::kMsgReceiving, {transfer_.TransferName});

  ReceivedFile file(context_.platform.dos, transfer_, transfer_.TransferName);
  if (!file.Create()) return Finish(CancelTransfer(context_, transfer_));
  const uint8_t result = ReceiveInto(file, fields);
  if (result != core::kSuccess) return Finish(result);

  link_.ReceiveTimeout = kNextHeaderTimeout;
  if (context_.options.Verbose) context_.Print(catalog::kMsgDone);
  invitations_ = 0;
  return State::kInvite;
}

// Receives the data into the created file, then cuts, dates and puts it in place.
uint8_t BatchReceiver::ReceiveInto(ReceivedFile& file, const HeaderFields& fields) {
  transfer_.DeclaredSize = fields.size;
  // A time field that does not fit TimeText is treated as absent rather than cut.
  const bool dated = fields.has_time && fields.time.size() < kTimeTextRoom;
  if (dated) {
    std::memcpy(transfer_.TimeText, fields.time.data(), fields.time.size());
    transfer_.TimeText[fields.time.size()] = '\0';
  }
  link_.SendByte(kAck);
  FileDataReceiver data(context_, transfer_);
  const uint8_t result = data.Run();
  if (result != core::kSuccess) {
    file.Discard();
    return result;
  }
  if (!file.CutTo(fields.size)) {
    file.Discard();
    CancelTransfer(context_, transfer_);
    return core::kIncomplete;
  }
  // Without a time field the file keeps the time at which it was received.
  if (dated) file.SetTime(transfer_.TimeText);
  if (!file.Commit()) {
    CancelTransfer(context_, transfer_);
    return core::kIncomplete;
  }
  return core::kSuccess;
}

}  // namespace

uint8_t BatchReceive(core::Context& context, Transfer& transfer) {
  BatchReceiver receiver(context, transfer);
  return receiver.Run();
}

}  // namespace torbel::ymodem
