// The built-in command interpreter's command line and the DIR command's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torbel::host::dos {

struct CommandLine {
  std::string verb;       // upper-cased: "DIR"
  std::string arguments;  // between the verb and the redirection
  std::string output;     // the file after > or >>; empty when not redirected
  bool append = false;    // >>
};

// Splits "DIR *.TXT >> TORBEL.$$$"; false when a redirection names no file.
bool ParseCommandLine(std::string_view text, CommandLine& line);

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
