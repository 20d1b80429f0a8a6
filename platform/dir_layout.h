// SPDX-License-Identifier: GPL-3.0-or-later
// The columns of an entry line in DIR's listing, as the command interpreter writes them and as
// the D command reads them again: the name left-aligned in columns 1 to 8, a blank, the
// extension left-aligned in columns 10 to 12, then the size or <DIR>, the date and the time.
#pragma once

#include <cstddef>

namespace torbel::platform {

inline constexpr size_t kDirNameColumns = 8;
inline constexpr size_t kDirExtensionColumns = 3;
inline constexpr size_t kDirExtensionStart = kDirNameColumns + 1;  // index of column 10
inline constexpr size_t kDirEntryEnd = kDirExtensionStart + kDirExtensionColumns;  // 12

}  // namespace torbel::platform
