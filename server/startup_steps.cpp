// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/startup_steps.h"

namespace torbel::server {

// Chooses the delay method from the DOS version, and keeps the break setting, drive and directory
// so that shutdown can put them back.
uint8_t TickDelayFor(platform::Dos::Version version) {
  return (version.major >= 7 && (version.minor == 0 || version.minor == 1)) ? 1 : 0;
}

StartState SaveStartState(platform::Dos& dos) {
  StartState state;
  // Read before IgnoreBreak, so the saved setting is the one from before the run.
  state.break_checking = dos.GetBreakChecking();
  dos.IgnoreBreak();
  state.drive = dos.GetCurrentDrive();
  std::string path;
  dos.GetCurrentDirectory(0, path);
  // Drive 2 with the path "WORK" gives "C:\WORK".
  state.directory = std::string(1, static_cast<char>('A' + state.drive)) + ":\\" + path;
  return state;
}

void RestoreStartState(platform::Dos& dos, const StartState& state) {
  dos.ChangeDirectory(state.directory);
  dos.SelectDrive(state.drive);
  dos.SetBreakChecking(state.break_checking);
}

}  // namespace torbel::server
