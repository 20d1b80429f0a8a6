// SPDX-License-Identifier: GPL-3.0-or-later
// The commands read one a line: at a terminal after a prompt, with line editing and history when
// the client is built with readline (Ctrl-C clears the line or abandons the running command);
// from a pipe or a file without any prompt text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/session.h"

namespace torbel::client {

// Splits a line into words at blanks; double quotes keep blanks inside a word and a backslash
// is kept as it is (DOS paths). False for an unterminated quote.
bool SplitWords(std::string_view line, std::vector<std::string>& words);

// Reads commands until "quit", "exit", the end of input or SIGTERM (143). At a terminal the
// status is then 0; from a script it is the last command's.
int RunPrompt(Session& session);

}  // namespace torbel::client
