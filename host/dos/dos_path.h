// SPDX-License-Identifier: GPL-3.0-or-later
// DOS path syntax: an optional drive letter and colon, components separated by backslashes or
// slashes, '.' and '..', relative to the drive's current directory; 8.3 components and the
// DOS length limits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torbel::host::dos {

// The longest current directory DOS keeps (without "C:\" and the NUL) and the longest full path.
constexpr size_t kMaxDirectoryText = 63;
constexpr size_t kMaxPathText = 79;

struct PathSpec {
  int drive = -1;  // 0 = A; -1 when the path names none
  bool absolute = false;
  std::vector<std::string> parts;  // as written, '.' and '..' included; the last may be empty
};

// Splits the text; false when it is not a DOS path (a colon elsewhere than after the letter).
bool SplitDosPath(std::string_view text, PathSpec& spec);

// Applies the components to the base directory (absolute DOS components), upper-casing and
// checking each as an 8.3 name; the last one may hold wildcards when `wild_last`. Returns a
// DosError: kDosPathNotFound for '..' at the root, an invalid name or a path over the limits.
int ResolveParts(const std::vector<std::string>& base, const PathSpec& spec, bool wild_last,
                 std::vector<std::string>& out);

// "NOTES\WORK" for {"NOTES", "WORK"}.
std::string JoinDosPath(const std::vector<std::string>& parts);

}  // namespace torbel::host::dos
