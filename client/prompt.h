// The interactive prompt: the same commands, one a line, with line editing and history when the
// client is built with readline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/session.h"

namespace torbel::client {

// Splits a line into words at blanks; double quotes keep blanks inside a word and a backslash
// is kept as it is (DOS paths). False for an unterminated quote.
bool SplitWords(std::string_view line, std::vector<std::string>& words);

// Reads commands until "quit", "exit" or the end of input; the status of the last command.
int RunPrompt(Session& session);

}  // namespace torbel::client
