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
};

struct TransferOutcome {
  TransferEnd end = TransferEnd::kDone;
  std::string message;             // why, when it did not end with kDone
  std::vector<std::string> files;  // completed files
};

constexpr uint8_t kCancelled = 0;  // AwaitByte's `got` for CAN CAN

// Waits up to `timeout_ms` for one of `wanted`, skipping other bytes; CAN followed by CAN gives
// kCancelled.
Status AwaitByte(DeviceLink& link, std::string_view wanted, int timeout_ms, uint8_t& got);

// Sends the cancel sequence and keeps the line quiet until the PC has run its own (it first
// waits for about five seconds of silence); bytes that come meanwhile are dropped.
void CancelAndDrain(DeviceLink& link);

// Sets `outcome` to a failure; for anything but a cancel by the PC, cancels towards it.
void Fail(DeviceLink& link, TransferOutcome& outcome, TransferEnd end, std::string message);

}  // namespace torbel::client::ymodem
