// SPDX-License-Identifier: GPL-3.0-or-later
// The signals that ask the server to end: SIGTERM, SIGHUP, and SIGINT when the keyboard is not a
// terminal (ESC cannot be typed then). The first one is only noted and wakes the clock's wait
// through a pipe; the key poll then ends the server as ESC does, so that open files are closed
// and working files removed on the way out, and the process finally ends by that signal. A
// second one while the server is ending ends the process at once, after the terminal settings
// have been given back and the files of the run (lock files) removed. SIGINT from the keyboard's
// own terminal is the break key: ignored.
#pragma once

namespace torbel::host {

// Installs the handlers. A signal that was ignored when the program started stays ignored.
void ArmEndRequests(bool interrupt_ends);
// The signal that asked for the end, or 0.
int EndSignal();
// The descriptor that becomes readable when an end is asked for, or -1.
int EndWakeFd();
// Empties the wake-up pipe once the wait has seen it; the request itself stays noted.
void ClearEndWake();
// Ends the process by the signal that asked for the end, with its default action, as if the
// server had not caught it. Returns only when no end was asked for.
void EndBySignal();

}  // namespace torbel::host
