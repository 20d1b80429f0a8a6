// SPDX-License-Identifier: GPL-3.0-or-later
// What the device's YMODEM sender and receiver share: waiting for a control byte, the outcome of
// a batch, and the cancel sequence with the wait that follows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/block_framer.h"
#include "client/device_link.h"
#include "client/progress.h"

namespace torbel::client::ymodem {

enum class TransferEnd {
  kDone,
  kCancelledByPc,  // the PC sent CAN CAN
  kGivenUp,        // too many retries, a wrong block number, silence
  kLocalError,     // a local file could not be written
  kLineError,      // the port failed
  kInterrupted,    // Ctrl-C or SIGTERM
  kDamaged,        // a streamed block arrived damaged; a streamed batch cannot repeat it
};

struct TransferOutcome {
  TransferEnd end = TransferEnd::kDone;
  std::string message;               // why, when it did not end with kDone
  std::vector<std::string> files;    // completed files
  std::vector<std::string> skipped;  // files left out (existing local files, unusable names)
};

constexpr uint8_t kCancelled = 0;  // AwaitByte's `got` for CAN CAN

// Waits up to `timeout_ms` for one of `wanted`, skipping other bytes; CAN followed by CAN gives
// kCancelled.
Status AwaitByte(DeviceLink& link, std::string_view wanted, int timeout_ms, uint8_t& got);

// Sends the cancel sequence and keeps the line quiet until the PC has run its own
// `pc_sequences` times (it first waits for about five seconds of silence each time) or
// `limit_s` passes; bytes that come meanwhile are dropped, and a PC that waits for an answer
// (after a block or EOT) gets CANs. A further interrupt ends the wait.
void CancelAndDrain(DeviceLink& link, int limit_s, int pc_sequences);
// The waiting part of CancelAndDrain; `answer` whether a waiting PC gets CANs. With
// `pc_sequences` 0 it waits only for the line to fall quiet briefly.
void AwaitPcCancel(DeviceLink& link, int limit_s, int pc_sequences, bool answer);

// How a failed wait ends a transfer: interrupted, silence (kGivenUp) or the port.
TransferEnd EndOfWait(Status status);

// Sets `outcome` to a failure; for anything but a cancel by the PC, cancels towards it, and
// waits for the PC's cancel sequence: once, or twice after a YS data phase (`pc_sequences`).
void Fail(DeviceLink& link, TransferOutcome& outcome, TransferEnd end, std::string message,
          int pc_sequences = 1);

}  // namespace torbel::client::ymodem
