// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS file services on Linux: drive letters mapped to host folders by TORBEL_DRIVE_A to
// TORBEL_DRIVE_Z (":ro" marks a write-protected drive; with none set, C: is the start folder),
// 8.3 names and aliases for host names, the attributes in user.DOSATTRIB, and a built-in
// command interpreter for DIR.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace torbel::host {

// Reads the drive settings from the environment; argv0 is the fallback for the program path.
// A setting that names no folder adds a line to `warnings`, when given; `map`, when given,
// gets one line for each drive served (DriveMap).
std::unique_ptr<platform::Dos> CreateLinuxDos(const char* argv0,
                                              std::vector<std::string>* warnings = nullptr,
                                              std::string* map = nullptr);

}  // namespace torbel::host
