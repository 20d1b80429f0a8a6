// Terminal settings given back on every way out of the process: return from main, exit(), and
// the signals that end it (SIGTERM, SIGHUP, SIGINT, SIGQUIT and the fatal ones, which are then
// raised again with their previous handling; once the server has armed its end requests, those
// take SIGTERM, SIGHUP and SIGINT). Kept in fixed storage so that a signal handler can restore
// them.
#pragma once

#include <termios.h>

namespace torbel::host {

// Installs the handlers that give the settings back (once; RememberTermios does it too).
void GuardTerminalsOnExit();
// Records `saved` as the settings to give back to `fd` if the process ends. Returns a slot for
// Forget, or -1 when every slot is taken.
int RememberTermios(int fd, const termios& saved);
// The owner has restored the settings itself.
void ForgetTermios(int slot);
// Gives back every recorded setting. Async-signal-safe.
void RestoreAllTermios();

}  // namespace torbel::host
