// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/reply.h"

namespace torbel::client {

Status Synchronize(DeviceLink& link, int busy_ms, std::string& late) {
  Status s = link.SendBytes(std::string_view("\x05", 1));
  if (s != Status::kOk) return s;
  for (;;) {
    uint8_t b = 0;
    // The full busy_ms is granted again for each byte, so it limits a silence, not the whole wait.
    s = link.ReadByte(b, busy_ms);
    if (s == Status::kTimedOut) return Status::kNoAck;
    if (s != Status::kOk) return s;
    if (b == byte::kAck) break;
    if (b != byte::kCtrlZ) late.push_back(static_cast<char>(b));
  }
  s = link.SendLetter('C');
  uint8_t digit = 0;
  // The digit is read to take it off the line and then dropped, but a failure here still fails the
  // call.
  if (s == Status::kOk) s = link.ReadByte(digit, 2000);
  return s;
}

Status CollectReply(DeviceLink& link, const ReplyOptions& options, std::string& bytes) {
  for (;;) {
    uint8_t b = 0;
    const Status s = link.ReadByte(b, options.quiet_ms);
    if (s == Status::kTimedOut) break;
    if (s != Status::kOk) return s;
    if (b == byte::kCtrlZ) {
      // -z: success; a critical error recorded meanwhile still follows as a result byte.
      std::optional<uint8_t> after;
      const Status r = link.ReadResult(after, options.quiet_ms);
      if (after) bytes.push_back(static_cast<char>(*after));
      return r;
    }
    bytes.push_back(static_cast<char>(b));
    if (!options.text) return Status::kOk;
  }
  // Passing `bytes` as `late` appends to what was already read, so a result byte that comes after
  // the quiet spell lands behind the path text.
  return Synchronize(link, options.busy_ms, bytes);
}

}  // namespace torbel::client
