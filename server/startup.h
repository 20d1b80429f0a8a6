// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry and exit: start-up, the command line, the command loop, and shutdown.
#pragma once

#include "platform/platform.h"

namespace torbel::server {

// Runs the server with the program's arguments (the program's own path first). Returns the exit
// status: 0 after ESC or Alt-X, 1 after a command-line error or an -l language that cannot be
// loaded, the platform's status after an end that the operating system asked for.
int Run(platform::Platform& platform, int argc, const char* const* argv);

}  // namespace torbel::server
