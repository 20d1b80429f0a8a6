// SPDX-License-Identifier: GPL-3.0-or-later
// How DOS matches a name with a search pattern, as the PC's directory search does it and as the
// device compares the names it is sent: both are put in the directory-entry form, 8 name and 3
// extension characters, blank-padded and upper-cased, and compared character by character.
#pragma once

#include <array>
#include <string_view>

namespace torbel::protocol {

using FcbName = std::array<char, 11>;

// The directory-entry form of a name or a pattern: the part before the first dot fills the 8
// name characters, the part after it the 3 of the extension, each cut to its field; '*' fills
// the rest of its field with '?'. ASCII letters are upper-cased.
FcbName FcbOf(std::string_view name);
// '?' in the pattern matches any character, the padding blank included.
bool MatchFcb(const FcbName& pattern, const FcbName& name);

}  // namespace torbel::protocol
