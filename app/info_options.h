// SPDX-License-Identifier: GPL-3.0-or-later
// The two long options every Linux program answers before it starts: --help and --version. They
// print to standard output and end the program with status 0; the server does not start.
#pragma once

#include <span>
#include <string>

namespace torbel::host {

enum class InfoOption { kNone, kHelp, kVersion };

// The first argument that is exactly --help or --version, wherever it stands.
InfoOption FindInfoOption(std::span<const char* const> arguments);

// The usage text, then what the Linux program adds: -d, -z, the environment and the hot keys.
std::string HelpText();
// One line: the program's name and version.
std::string VersionText();

}  // namespace torbel::host
