// SPDX-License-Identifier: GPL-3.0-or-later
// The MS-DOS 6.22 DIR layout: entry lines with the name in columns 1 to 8 and the extension in
// 10 to 12, then the size (or <DIR>), the date MM-DD-YY and the time " 6:22a"; the wide form;
// the header and footer lines, which begin with a blank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace torbel::host::dos {

// 1234567 -> "1,234,567".
std::string Thousands(uint64_t value);
// "FOO      TXT         1,234 12-22-26  12:00p"
std::string EntryLine(const platform::DirEntry& entry);
// Five names to a line, 16 columns each, directories in brackets.
std::vector<std::string> WideLines(const std::vector<platform::DirEntry>& entries);
// "NAME.EXT" as /B prints it.
std::string BareName(const platform::DirEntry& entry);
std::vector<std::string> HeaderLines(char drive, const std::string& serial,
                                     const std::string& directory);
std::vector<std::string> FooterLines(size_t files, uint64_t bytes, uint64_t free_bytes);

}  // namespace torbel::host::dos
