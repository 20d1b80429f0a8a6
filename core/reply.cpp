// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/context.h"

namespace torbel::core {

// Carries a DOS critical error into the next reply: the handler stores the code plus one, so that
// code 0 still counts as pending, and SendReply lets it replace even a success, then clears it.
platform::CriticalAnswer Replies::OnCriticalError(uint16_t info, uint16_t code) {
  if (info & 0x8000) return platform::CriticalAnswer::kAccessDenied;
  PendingCriticalError = static_cast<uint16_t>((code & 0xFF) + 1);
  return platform::CriticalAnswer::kFail;
}

uint8_t Replies::SendReply(uint8_t code) {
  if (PendingCriticalError != 0) {
    // The cases are one above the DOS code: code 2 is held as 3 and gives kNotReady.
    switch (PendingCriticalError) {
      case 1:
        code = kWriteProtected;
        break;
      case 3:
        code = kNotReady;
        break;
      default:
        code = kFailed;
        break;
    }
    PendingCriticalError = 0;
  }
  if (code != kSuccess) {
    link_.SendByte(code);
    if (options_.Quiet == 1) return code;
  }
  sound_.PlayTone(Sound::kReplyHz, Sound::kReplyMs);
  return code;
}

}  // namespace torbel::core
