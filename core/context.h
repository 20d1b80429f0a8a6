// SPDX-License-Identifier: GPL-3.0-or-later
// The server's process-wide state, one object per subsystem, owned together so that each test
// starts from a clean one: the options, the message table, the link, the sound, the pending
// critical error and the result of the last YMODEM transfer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "catalog/format.h"
#include "catalog/message_table.h"
#include "core/sound.h"
#include "link/link.h"
#include "options/options.h"
#include "platform/platform.h"
#include "protocol/result_code.h"

namespace torbel::core {

// The result codes by their short names, as every handler reports them.
using protocol::ResultCode;
using enum protocol::ResultCode;

// Records the DOS critical errors for the next reply and sends the replies.
class Replies : public platform::CriticalErrorHandler {
 public:
  Replies(link::Link& link, Sound& sound, options::ServerOptions& options)
      : link_(link), sound_(sound), options_(options) {}

  // A disk error is kept for the next SendReply and the call fails; any other device makes the
  // failing call return error 5 and records nothing.
  platform::CriticalAnswer OnCriticalError(uint16_t info, uint16_t code) override;

  // Sends a result code (nothing for 0) and sounds the reply tone; a pending critical error
  // replaces the code. Quiet mode silences the tone after a non-zero code only. Gives the code
  // that was sent.
  uint8_t SendReply(uint8_t code);

  // 0, or the DOS critical-error code plus one.
  uint16_t PendingCriticalError = 0;

 private:
  link::Link& link_;
  Sound& sound_;
  options::ServerOptions& options_;
};

struct Context {
  explicit Context(platform::Platform& p)
      : platform(p),
        link(p, options),
        sound(p.clock, p.speaker, options),
        replies(link, sound, options) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Prints message `number` with the arguments; nothing when the number has no text.
  void Print(uint16_t number, std::initializer_list<catalog::FormatArg> args = {});
  // Prints a fixed text, the same in every language.
  void Write(std::string_view text) { platform.console.Write(text); }
  // Prints a fixed error or warning text.
  void Report(platform::Severity severity, std::string_view text) {
    platform.console.Report(severity, text);
  }
  // Replies for the command that has ended, and tells in verbose mode how it failed.
  void SendReply(uint8_t code) { ReportFailure(replies.SendReply(code)); }
  // In verbose mode a non-zero result gets one console line with the code and its meaning, in
  // fixed English text; it starts at the line's beginning, over a progress figure.
  void ReportFailure(uint8_t code);

  platform::Platform& platform;
  options::ServerOptions options;
  catalog::MessageTable messages;
  link::Link link;
  Sound sound;
  Replies replies;
  uint8_t LastTransferResult = 0;
};

}  // namespace torbel::core
