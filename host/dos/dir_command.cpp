// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dir_command.h"

#include "host/dos/dos_names.h"

namespace torbel::host::dos {

namespace {

// Takes a typed command line apart in two stages, and nothing here runs a command.
// ParseCommandLine separates the upper-cased verb from the raw argument text; ParseDirOptions then
// walks DIR's arguments word by word, collecting plain words as specs. Words that begin with a
// slash go to ParseSwitch, which hands the rest of an A switch to ParseAttributes. They all fill
// the same DirOptions in place, so when a switch is refused, the ones before it have already been
// applied.
struct AttributeLetter {
  char letter;
  uint8_t bit;
};

constexpr AttributeLetter kAttributeLetters[] = {
    {'D', 0x10}, {'H', 0x02}, {'S', 0x04}, {'R', 0x01}, {'A', 0x20},
};

bool ParseAttributes(std::string_view letters, DirOptions& options) {
  if (!letters.empty() && letters.front() == ':') letters.remove_prefix(1);
  bool negate = false;
  for (char c : letters) {
    if (c == '-') {
      negate = true;
      continue;
    }
    const AttributeLetter* found = nullptr;
    for (const AttributeLetter& row : kAttributeLetters) {
      if (row.letter == c) found = &row;
    }
    if (found == nullptr) return false;
    (negate ? options.excluded : options.required) |= found->bit;
    // A minus covers one letter only: "/A:-HS" puts H (0x02) in excluded and S (0x04) in required.
    negate = false;
  }
  options.all = true;
  return true;
}

bool ParseSwitch(std::string_view text, DirOptions& options) {
  const std::string upper = UpperAscii(text);
  if (upper.empty()) return false;
  const std::string_view rest = std::string_view(upper).substr(1);
  switch (upper[0]) {
    case 'W':
      options.wide = rest.empty();
      return rest.empty();
    case 'B':
      options.bare = rest.empty();
      return rest.empty();
    case 'L':
      options.lower = rest.empty();
      return rest.empty();
    case 'P':
      return rest.empty();
    case 'O':  // the entries are in name order already
      return true;
    case 'A':
      return ParseAttributes(rest, options);
    default:
      return false;
  }
}

}  // namespace

CommandLine ParseCommandLine(std::string_view text) {
  CommandLine line;
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return line;
  const std::string_view command = text.substr(start);
  // A slash ends the verb too and stays in the arguments, so "DIR/W" gives "DIR" and "/W".
  const size_t end = command.find_first_of(" /");
  line.verb = UpperAscii(command.substr(0, end));
  if (end != std::string_view::npos) line.arguments = std::string(command.substr(end));
  return line;
}

bool ParseDirOptions(std::string_view arguments, DirOptions& options) {
  options = DirOptions{};
  size_t at = 0;
  while (at < arguments.size()) {
    if (arguments[at] == ' ') {
      ++at;
      continue;
    }
    // The search starts one past the word's first character, since a switch would otherwise end at
    // its own slash. "*.TXT/W/B" yields "*.TXT", "/W" and "/B".
    const size_t end = arguments.find_first_of(" /", at + 1);
    const std::string_view word = arguments.substr(at, end - at);
    at = end == std::string_view::npos ? arguments.size() : end;
    if (word.front() != '/') {
      options.specs.emplace_back(word);
    } else if (!ParseSwitch(word.substr(1), options)) {
      options.bad_switch = std::string(word);
      return false;
    }
  }
  return true;
}

}  // namespace torbel::host::dos
