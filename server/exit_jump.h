// SPDX-License-Identifier: GPL-3.0-or-later
// ESC and Alt-X leave the server from any depth of calls: the key poll throws ExitJump, and
// start-up catches it where it armed the jump, so that destructors close open files and the port.
// An end asked for by the operating system leaves the same way, carrying the status the program
// then ends with.
#pragma once

namespace torbel::server {

struct ExitJump {
  int value = 1;
  int status = 0;  // the program's exit status after shutdown
};

}  // namespace torbel::server
