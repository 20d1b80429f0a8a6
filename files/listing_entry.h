// SPDX-License-Identifier: GPL-3.0-or-later
// The reformatting of the command interpreter's DIR lines for the device: "FOO      TXT ..."
// becomes "FOO.TXT      ...", every other column kept.
#pragma once

#include <string>

namespace torbel::files {

// True for a DIR entry line (line feed included): longer than 12 characters, a blank in column
// 9, and not starting with a blank.
bool IsListingEntry(const std::string& line);

// Joins the name (columns 1 to 8) and the extension (columns 10 to 12) of an entry line with a
// '.', the extension moved left against the name and the rest up to column 12 blanked. No '.'
// when there is no extension or the name ends in '.' (".", ".."). The length never changes.
void ReformatEntry(std::string& line);

}  // namespace torbel::files
