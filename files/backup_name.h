// SPDX-License-Identifier: GPL-3.0-or-later
// The backup name that S and T give the previous copy of a received file.
#pragma once

#include <string>
#include <string_view>

namespace torbel::files {

// The name with its extension replaced by ".BAK", or ".BAK" appended when it has no extension
// (a '.' followed by a backslash belongs to a directory): NOTES.TXT -> NOTES.BAK,
// OLD.DIR\NOTES -> OLD.DIR\NOTES.BAK.
std::string BackupName(std::string_view name);

}  // namespace torbel::files
