// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/command_loop.h"

#include "catalog/message_numbers.h"
#include "files/files.h"
#include "ymodem/ymodem.h"

namespace torbel::server {

using enum catalog::MessageNumber;

namespace {

constexpr uint16_t kFastDivisor = platform::SerialPort::kDivisor38400;  // for the transfers
constexpr uint16_t kNormalDivisor = platform::SerialPort::kDivisor19200;
constexpr uint16_t kPauseBeforeReceiveMs = 100;
constexpr uint16_t kPauseAfterTransferMs = 500;
constexpr uint8_t kSpeedFast = '3';
constexpr uint8_t kSpeedSlow = '1';

uint8_t ToUpper(uint16_t byte) {
  const auto c = static_cast<uint8_t>(byte);
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// A command or sub-command byte. Time-outs would only repeat the read, so the wait has none.
uint8_t ReadCommandByte(link::Link& link) {
  return ToUpper(link.ReadByteUntimed());
}

void WaitForEnq(link::Link& link) {
  while (link.ReadByteUntimed() != kEnq) {
  }
}

template <void (*Handler)(core::Context&, const char*)>
void FileCommand(Session& session, const char* argument) {
  Handler(session.context, argument);
}

// The command's failure reply, and nothing done.
template <core::ResultCode kCode>
void RefuseOverlong(Session& session, const char*) {
  session.context.SendReply(kCode);
}

// S and T: the device sends its stream without waiting, so it is read to its end first.
void RefuseOverlongStream(Session& session, const char*) {
  files::RefuseFile(session.context);
}

void SpeedQuery(Session& session, const char*) {
  core::Context& context = session.context;
  context.link.SendByte(context.options.Slow == 1 ? kSpeedSlow : kSpeedFast);
}

void Format(Session& session, const char*) {
  session.context.Print(kMsgNotSupported);
}

void VolumeLabel(Session& session, const char*) {
  session.context.SendReply(core::kRefused);
  session.context.Print(kMsgNotSupported);
}

void ReportLastTransfer(Session& session, const char*) {
  core::Context& context = session.context;
  // Reporting a transfer's result is no failure of its own: the transfer has told its end.
  if (context.LastTransferResult != core::kSuccess) {
    context.replies.SendReply(context.LastTransferResult);
  } else {
    context.link.SendByte(core::kSuccess);
  }
}

// The switch to 38400 baud before a transfer (none in slow mode). When the line cannot take it,
// the platform has said why on the console and the transfer ends at once with '&', at 19200.
bool SwitchToTransferSpeed(core::Context& context) {
  if (context.options.Slow == 1 || context.link.SetBaudDivisor(kFastDivisor)) return true;
  context.LastTransferResult = core::kFailed;
  context.ReportFailure(context.LastTransferResult);
  return false;
}

// Back to 19200 baud after a transfer. A line that cannot take it keeps 38400; the platform has
// said so on the console, and the transfer's result stands.
void SwitchToCommandSpeed(core::Context& context) {
  static_cast<void>(context.link.SetBaudDivisor(kNormalDivisor));
}

void BatchReceive(Session& session, const char*) {
  core::Context& context = session.context;
  if (!SwitchToTransferSpeed(context)) return;
  if (context.options.Slow == 0) context.sound.DelayMs(kPauseBeforeReceiveMs);
  context.LastTransferResult = ymodem::BatchReceive(context, session.transfer);
  context.ReportFailure(context.LastTransferResult);
  context.sound.DelayMs(kPauseAfterTransferMs);
  SwitchToCommandSpeed(context);
}

void BatchSend(Session& session, const char* pattern) {
  core::Context& context = session.context;
  if (!SwitchToTransferSpeed(context)) return;
  context.LastTransferResult = ymodem::BatchSend(context, session.transfer, pattern);
  context.ReportFailure(context.LastTransferResult);
  context.sound.DelayMs(kPauseAfterTransferMs);
  SwitchToCommandSpeed(context);
}

constexpr Command kCommands[] = {
    {'C', Reads::kNothing, SpeedQuery},
    {'D', Reads::kArgumentLine, FileCommand<files::ListDirectory>},
    {'F', Reads::kNothing, Format},
    {'H', Reads::kArgumentLine, FileCommand<files::ChangeDirectory>},
    {'K', Reads::kArgumentLine, FileCommand<files::DeleteFiles>, RefuseOverlong<core::kNoSuchFile>},
    {'L', Reads::kArgumentLine, FileCommand<files::SendFile>},
    {'M', Reads::kArgumentLine, FileCommand<files::MakeDirectory>,
     RefuseOverlong<core::kCannotMakeDir>},
    {'S', Reads::kArgumentLine, FileCommand<files::ReceiveFile>, RefuseOverlongStream},
    {'T', Reads::kArgumentLine, FileCommand<files::ReceiveFile>, RefuseOverlongStream},
    {'V', Reads::kNothing, VolumeLabel},
    {'X', Reads::kArgumentLine, FileCommand<files::RemoveDirectory>,
     RefuseOverlong<core::kNoDirectory>},
    {'Y', Reads::kSubCommand, nullptr},
};

constexpr Command kYCommands[] = {
    {'E', Reads::kNothing, ReportLastTransfer},
    {'R', Reads::kNothing, BatchReceive},
    {'S', Reads::kArgumentLine, BatchSend},
};

const Command* Find(std::span<const Command> table, uint8_t letter) {
  for (const Command& command : table) {
    if (static_cast<uint8_t>(command.letter) == letter) return &command;
  }
  return nullptr;
}

// Runs the command; false when its argument line was given up for the device's next ENQ.
bool Run(Session& session, const Command& command) {
  link::Link& link = session.context.link;
  switch (command.reads) {
    case Reads::kNothing:
      break;
    case Reads::kArgumentLine: {
      bool cut = false;
      if (link.ReadArgumentLine(session.argument, kArgumentLimit, cut) == nullptr) return false;
      if (cut && command.overlong != nullptr) {
        command.overlong(session, session.argument);
        return true;
      }
      break;
    }
    case Reads::kSubCommand:
      if (const Command* sub = Find(kYCommands, ReadCommandByte(link))) return Run(session, *sub);
      return true;
  }
  command.handler(session, session.argument);
  return true;
}

// After the ACK: the command letter and what follows it. False when an ENQ broke off the
// argument line; that ENQ is then the next request's.
bool ServeAcknowledged(Session& session) {
  link::Link& link = session.context.link;
  link.SendByte(kAck);
  const Command* command = Find(kCommands, ReadCommandByte(link));
  if (command == nullptr) {
    session.context.Print(kMsgUnrecognized);
    return true;
  }
  return Run(session, *command);
}

}  // namespace

std::span<const Command> Commands() {
  return kCommands;
}
std::span<const Command> YCommands() {
  return kYCommands;
}

// A device whose argument line lost its CR on a noisy line waits for an answer that cannot
// come, then enquires again: that ENQ ends the line, and the new request is answered at once.
void ServeRequest(Session& session) {
  WaitForEnq(session.context.link);
  while (!ServeAcknowledged(session)) {
  }
}

void RunCommandLoop(Session& session) {
  for (;;) ServeRequest(session);
}

}  // namespace torbel::server
