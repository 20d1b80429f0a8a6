// SPDX-License-Identifier: GPL-3.0-or-later
// The command loop: ENQ from the device, ACK, the command letter, what the command reads after it,
// and the command's handler; then the next ENQ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/context.h"
#include "protocol/control_bytes.h"
#include "ymodem/transfer.h"

namespace torbel::server {

using protocol::kAck;
using protocol::kEnq;
inline constexpr size_t kArgumentLimit = 80;

// What the loop serves with: the context, the argument buffer shared by all commands and the
// YMODEM transfer state.
struct Session {
  explicit Session(core::Context& c) : context(c) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  core::Context& context;
  char argument[kArgumentLimit + 1] = {};
  ymodem::Transfer transfer;
};

enum class Reads : uint8_t {
  kNothing,
  kArgumentLine,  // up to CR, the first 80 bytes kept, upper-cased
  kSubCommand,    // one more byte, upper-cased, looked up in the Y table
};

using CommandHandler = void (*)(Session& session, const char* argument);

struct Command {
  char letter;  // upper case
  Reads reads;
  CommandHandler handler;  // nullptr for kSubCommand
  // Answers an argument line longer than kArgumentLimit in the handler's place, for a command
  // that changes the drive: the cut line could name something else (".\" forty times, then
  // OLD.TXT, cut to a line ending in '\', is K of every file). Null: the handler gets the cut line.
  CommandHandler overlong = nullptr;
};

// The command letters and the Y sub-commands that the loop dispatches on.
std::span<const Command> Commands();
std::span<const Command> YCommands();

// Waits for ENQ, answers ACK, reads the command and runs it. Bytes other than ENQ are dropped;
// an unknown letter prints message 9 and sends nothing; an unknown Y sub-command does nothing.
void ServeRequest(Session& session);

// Serves requests for ever; left only by an exception from a wait (ExitJump).
[[noreturn]] void RunCommandLoop(Session& session);

}  // namespace torbel::server
