// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/dos_pattern.h"

#include <algorithm>

namespace torbel::protocol {

// Brings names and patterns to one fixed 11-character form, so that matching is a plain comparison
// by position. FcbOf must prepare both sides, since MatchFcb neither folds case nor pads.
FcbName FcbOf(std::string_view name) {
  FcbName fcb;
  fcb.fill(' ');
  const size_t dot = name.find('.');
  auto fill = [&fcb](std::string_view field, size_t at, size_t width) {
    for (size_t i = 0; i < field.size() && i < width; ++i) {
      const char c = field[i];
      if (c == '*') {
        std::fill(fcb.begin() + static_cast<long>(at + i),
                  fcb.begin() + static_cast<long>(at + width), '?');
        return;
      }
      fcb[at + i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  };
  fill(name.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) fill(name.substr(dot + 1), 8, 3);
  return fcb;
}

bool MatchFcb(const FcbName& pattern, const FcbName& name) {
  // "*" alone leaves the extension blank, so it matches only names without one.
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

}  // namespace torbel::protocol
