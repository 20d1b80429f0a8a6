// SPDX-License-Identifier: GPL-3.0-or-later
// What the client's exit status says: one value for each kind of failure on this side, and one
// for each result code that the server can report. Result codes are explained in the server's
// own words (protocol::kResultMeanings).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/result_code.h"

namespace torbel::client {

namespace exit_status {
constexpr int kOk = 0;
constexpr int kUsage = 1;         // unknown command, wrong arguments, bad option
constexpr int kLocal = 2;         // a local file cannot be read or written; put refused
constexpr int kPort = 3;          // the port cannot be opened, read or written
constexpr int kNoAnswer = 4;      // the server does not answer ENQ
constexpr int kLine = 5;          // the line went silent or garbled in the middle of a command
constexpr int kTransfer = 6;      // a YMODEM transfer was given up by the client
constexpr int kShortStream = 7;   // a raw get ended before the file's size: it holds 0x1A
constexpr int kPartBatch = 8;     // yget: the PC sent some matching files and left others out
constexpr int kUnknownCode = 29;  // the server sent a result byte that means nothing
}  // namespace exit_status

// The exit status for a server result code (0 for success).
int ExitOfResult(uint8_t code);
// The result code's meaning in words; nullptr for a byte that is no result code.
using protocol::MeaningOfResult;
// "'#' no such file" / "0x18 the transfer was cancelled".
std::string DescribeResult(uint8_t code);
// The exit status table, one line per status, for the help text.
std::string ExitStatusTable();

}  // namespace torbel::client
