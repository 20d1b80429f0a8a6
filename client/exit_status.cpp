// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/exit_status.h"

#include <cstdio>

#include "protocol/result_code.h"

namespace torbel::client {

namespace {

// Turns a server result byte into an exit status or a description, and builds the status table for
// the help text. One array pairs result codes with statuses, the other pairs the client's own
// statuses with their meanings. ExitStatusTable prints both and takes the wording of server
// results from DescribeResult.
struct ResultExit {
  uint8_t code;
  int status;
};

constexpr ResultExit kResultExits[] = {
    {protocol::kSuccess, exit_status::kOk},
    {protocol::kNoSuchFile, 10},
    {protocol::kNoDirectory, 11},
    {protocol::kCannotMakeDir, 12},
    {protocol::kCannotRemove, 13},
    {protocol::kWriteProtected, 14},
    {protocol::kNotReady, 15},
    {protocol::kIncomplete, 16},
    {protocol::kFailed, 17},
    {protocol::kRefused, 18},
    {protocol::kCancelled, 19},
};

struct ClientExit {
  int status;
  const char* meaning;
};

constexpr ClientExit kClientExits[] = {
    {exit_status::kOk, "success"},
    {exit_status::kUsage, "unknown command, wrong arguments or options"},
    {exit_status::kLocal, "a local file cannot be read or written, or put refused it"},
    {exit_status::kPort,
     "the port cannot be opened, read or written, is busy, or is a default port that is not yours"},
    {exit_status::kNoAnswer, "no answer from the server (ENQ not acknowledged)"},
    {exit_status::kLine, "the server fell silent or answered out of turn during a command"},
    {exit_status::kTransfer, "the YMODEM transfer was given up"},
    {exit_status::kShortStream,
     "get ended short of the file's size (it holds the byte 0x1A; use yget); the part is kept"},
    {exit_status::kPartBatch,
     "yget got only some of the matching files: the server left others out (its console names "
     "them); those that came are kept"},
};

}  // namespace

int ExitOfResult(uint8_t code) {
  for (const ResultExit& e : kResultExits) {
    if (e.code == code) return e.status;
  }
  // A byte outside the table gets 29, so it cannot pass for success or for a known failure.
  return exit_status::kUnknownCode;
}

std::string DescribeResult(uint8_t code) {
  char name[8];
  // Blanks, control bytes and bytes from 0x7F up are shown in hex: 0x23 gives '#' in quotes, 0x18
  // gives 0x18.
  if (code > 0x20 && code < 0x7F) {
    std::snprintf(name, sizeof name, "'%c'", code);
  } else {
    std::snprintf(name, sizeof name, "0x%02X", code);
  }
  const char* meaning = MeaningOfResult(code);
  // An unknown byte has a null meaning, which must not reach the string concatenation.
  return std::string(name) + " " + (meaning != nullptr ? meaning : "an unknown result code");
}

std::string ExitStatusTable() {
  std::string table;
  // A row over 159 characters would be cut and lose its newline, so new meanings must stay short
  // enough.
  char line[160];
  for (const ClientExit& e : kClientExits) {
    std::snprintf(line, sizeof line, "  %3d  %s\n", e.status, e.meaning);
    table += line;
  }
  for (const ResultExit& e : kResultExits) {
    // Status 0 already has its row from kClientExits.
    if (e.code == protocol::kSuccess) continue;
    std::snprintf(line, sizeof line, "  %3d  the server reported %s\n", e.status,
                  DescribeResult(e.code).c_str());
    table += line;
  }
  std::snprintf(line, sizeof line, "  %3d  the server sent a result byte that means nothing\n",
                exit_status::kUnknownCode);
  table += line;
  // These follow ExitOfSignal, 128 plus the signal number: SIGINT is 2, hence 130.
  table += "  130  interrupted by Ctrl-C (129 SIGHUP, 131 SIGQUIT, 143 SIGTERM)\n";
  return table;
}

}  // namespace torbel::client
