// ESC and Alt-X leave the server from any depth of calls: the key poll throws ExitJump, and
// start-up catches it where it armed the jump, so that destructors close open files and the port.
#pragma once

namespace torbel::server {

struct ExitJump {
  int value = 1;
};

}  // namespace torbel::server
