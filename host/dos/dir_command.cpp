// The built-in command interpreter.
#include "host/dos/linux_dos_impl.h"

namespace torbel::host::dos {

int LinuxDos::RunCommand(std::string_view) {
  return 1;
}

}  // namespace torbel::host::dos
