// SPDX-License-Identifier: GPL-3.0-or-later
// Block framing shared by the batch receive and the batch send: the protocol's control bytes,
// block lengths and check values by their short names, one block body sender and receiver, and
// the cancel sequence.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "protocol/block.h"
#include "ymodem/transfer.h"

namespace torbel::ymodem {

using protocol::kAck;
using protocol::kBs;
using protocol::kCan;
using protocol::kCrcRequest;
using protocol::kEot;
using protocol::kNak;
using protocol::kSoh;
using protocol::kStreamRequest;
using protocol::kStx;
using protocol::kSub;

using protocol::kLongBlock;
using protocol::kShortBlock;

// ReceiveTimeout values in BIOS ticks.
constexpr uint8_t kWorkingTimeout = 90;
constexpr uint8_t kNextHeaderTimeout = 18;
constexpr uint8_t kHeaderAckTimeout = 181;

// The line counts as quiet after this many ticks without a byte (55 to 110 ms): many character
// times at any speed, short beside a block's time-out.
constexpr uint8_t kQuietTicks = 2;

// Results of ReceiveBlockBody besides the result codes.
constexpr uint8_t kBodyGood = 0;
constexpr uint8_t kBodyTimedOut = 1;

using protocol::Checksum;
using protocol::Crc16;
using protocol::CrcStep;

// Reads `length` data bytes and the check value (CRC-16 high byte first, or the checksum) after
// the caller has read the start byte and the number. kBodyGood, kBodyTimedOut or '&'. The whole
// body must arrive within the working time-out: a device that trickles bytes (enquiries every few
// seconds after its sender died) cannot hold one block open for ever.
uint8_t ReceiveBlockBody(core::Context& context, bool crc_mode, uint8_t* buffer, uint16_t length);
// Queues `length` data bytes and their check value; the caller has sent start byte and number.
void SendBlockBody(core::Context& context, bool crc_mode, const uint8_t* buffer, uint16_t length);
// In verbose mode, "NN%\r": how much of the declared size has moved, at most 100.
void PrintPercentage(core::Context& context, uint32_t done, uint32_t declared);
// Reads and drops bytes until none has come for `quiet_ticks`, or `limit_ticks` have passed.
// ReceiveTimeout is left at the working value. True when two CANs in a row were among them: the
// device gave the transfer up.
bool DrainUntilQuiet(core::Context& context, uint8_t quiet_ticks, uint16_t limit_ticks);
// Drops every byte received before the queued output has left: none of them can answer it.
inline void DropStaleAnswers(link::Link& link) {
  link.RingFlush();
  link.platform().serial.DiscardInputBeforeSent();
}
// Drains the line until it has been quiet for 90 ticks (for at most about 10 s), sends eight
// CANs and eight BSs, closes TransferFile. Always '&'.
uint8_t CancelTransfer(core::Context& context, Transfer& transfer);

}  // namespace torbel::ymodem
