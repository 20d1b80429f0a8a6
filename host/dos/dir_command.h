// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in command interpreter's command line and the DIR command's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torbel::host::dos {

struct CommandLine {
  std::string verb;       // upper-cased: "DIR"
  std::string arguments;  // the rest of the line
};

// Splits "DIR *.TXT /W". The output is always caught by the caller, so '<', '>' and '|' are
// characters of the arguments like any other (no DOS name holds them: DIR finds nothing).
CommandLine ParseCommandLine(std::string_view text);

struct DirOptions {
  bool wide = false;     // /W
  bool bare = false;     // /B
  bool lower = false;    // /L
  bool all = false;      // /A: hidden and system entries too
  uint8_t required = 0;  // /A:D, /A:H, ...: attributes an entry must have
  uint8_t excluded = 0;  // /A:-D, ...: attributes it must not have
  std::vector<std::string> specs;
  std::string bad_switch;  // "/X" for "Invalid switch - /X"
};

// False when a switch is unknown (bad_switch names it).
bool ParseDirOptions(std::string_view arguments, DirOptions& options);

}  // namespace torbel::host::dos
