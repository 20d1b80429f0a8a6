// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ymodem/receiving_device.h"

#include "tests/ymodem/ymodem_fixture.h"

namespace torbel::ymodem::testing {

// Plays the receiving end of a YMODEM batch on a fake serial port. The constructor hooks
// on_transmit, so the sender's bytes run through OnByte, which gathers them into whole blocks. A
// finished block or a lone control byte becomes an Event, is logged, and goes to Answer, which
// advances the state and then sends the reply. need_ and in_data_ carry the framing and the phase
// from one byte to the next.
ReceivingDevice::ReceivingDevice(fake::FakeSerial& serial) : serial_(serial) {
  serial_.on_transmit = [this](uint8_t byte) { OnByte(byte); };
}

int ReceivingDevice::Count(Kind kind) const {
  int n = 0;
  for (const Event& e : events) n += e.kind == kind ? 1 : 0;
  return n;
}

void ReceivingDevice::OnByte(uint8_t byte) {
  // Inside a block no byte is a control byte: data that happens to equal EOT is stored like the
  // rest.
  if (need_ != 0) {
    block_.push_back(static_cast<char>(byte));
    if (block_.size() == need_) OnBlock();
    return;
  }
  if (byte == kSoh || byte == kStx) {
    const bool crc = !in_data_ || data_request != std::string(1, kNak);
    block_.assign(1, static_cast<char>(byte));
    // Three leading bytes, the data, then the check: 3 + 128 + 2 = 133 for SOH with CRC, 3 + 1024
    // + 1 = 1028 for STX with a checksum.
    need_ = 3 + (byte == kSoh ? 128 : 1024) + (crc ? 2 : 1);
    return;
  }
  Event event;
  event.kind = byte == kEot ? Kind::kEot : Kind::kOther;
  event.data.assign(1, static_cast<char>(byte));
  event.count = Count(event.kind);
  events.push_back(event);
  Answer(event);
}

void ReceivingDevice::OnBlock() {
  need_ = 0;
  const bool crc = !in_data_ || data_request != std::string(1, kNak);
  const size_t length = block_[0] == kSoh ? 128 : 1024;
  Event event;
  event.kind = in_data_ ? Kind::kData : Kind::kHeader;
  event.number = static_cast<uint8_t>(block_[1]);
  event.data = block_.substr(3, length);
  event.check_ok = static_cast<uint8_t>(block_[2]) == 0xFF - event.number &&
                   Block(block_[0], event.number, event.data, crc) == block_;
  event.count = Count(event.kind);
  events.push_back(event);
  Answer(event);
}

// The device moves on when it acknowledges, or when it streams and the block is good.
void ReceivingDevice::Answer(const Event& event) {
  const std::optional<std::string> given = answer ? answer(event) : std::nullopt;
  const std::string reply = given ? *given : DefaultAnswer(event);
  const bool streaming =
      event.check_ok && ((event.kind == Kind::kHeader && header_request == "G") ||
                         (event.kind == Kind::kData && data_request == "G"));
  // Only the first reply byte counts, so ACK CAN CAN also moves on. The state changes before the
  // reply goes out, so what the sender sends next is read in the new phase.
  if ((!reply.empty() && reply[0] == kAck) || streaming) MoveOn(event);
  serial_.Arrive(reply);
}

void ReceivingDevice::MoveOn(const Event& event) {
  switch (event.kind) {
    case Kind::kHeader:
      if (event.data[0] == '\0') {
        batch_ended = true;
        return;
      }
      files.push_back({event.data, ""});
      in_data_ = true;
      expected_ = 1;
      return;
    case Kind::kData:
      // A repeat of a stored block adds nothing; expected_ wraps from 255 to 0 as the block
      // numbers do.
      if (event.number == expected_) {
        files.back().data += event.data;
        ++expected_;
      }
      return;
    case Kind::kEot:
      in_data_ = false;
      return;
    case Kind::kOther:
      return;
  }
}

std::string ReceivingDevice::DefaultAnswer(const Event& event) const {
  const std::string ack(1, kAck);
  switch (event.kind) {
    case Kind::kHeader:
      if (!event.check_ok) return std::string(1, kNak);
      return event.data[0] == '\0' ? ack : ack + data_request;
    case Kind::kData:
      if (!event.check_ok) return std::string(1, kNak);
      return data_request == "G" ? "" : ack;
    case Kind::kEot:
      return ack + header_request;
    case Kind::kOther:
      return "";
  }
  return "";
}

}  // namespace torbel::ymodem::testing
