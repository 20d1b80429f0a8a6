// SPDX-License-Identifier: GPL-3.0-or-later
// The line a DIR listing ends with when it lists nothing, which tells the device why. The
// command interpreter writes them; torbel-client reads them from the end of a D listing.
#pragma once

namespace torbel::protocol {

inline constexpr const char* kDirFileNotFound = "File not found";
inline constexpr const char* kDirNoSuchDrive = "Invalid drive";
inline constexpr const char* kDirNoSuchDirectory = "Invalid directory";

}  // namespace torbel::protocol
