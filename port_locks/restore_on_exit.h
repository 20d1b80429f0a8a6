// SPDX-License-Identifier: GPL-3.0-or-later
// Terminal settings given back, and files of the run removed, on every way out of the process:
// return from main, exit(), and the signals that end it (SIGTERM, SIGHUP, SIGINT, SIGQUIT and the
// fatal ones, which are then raised again with their previous handling; once the server has armed
// its end requests, those take SIGTERM, SIGHUP and SIGINT). Kept in fixed storage so that a
// signal handler can restore them.
#pragma once

#include <termios.h>

#include <string>

namespace torbel::host {

// Installs the handlers that give the settings back and remove the files (once; RememberTermios
// and RememberFile do it too).
void GuardTerminalsOnExit();
// Records `saved` as the settings to give back to `fd` if the process ends. Returns a slot for
// Forget, or -1 when every slot is taken.
int RememberTermios(int fd, const termios& saved);
// The owner has restored the settings itself.
void ForgetTermios(int slot);
// Gives back every recorded setting. Async-signal-safe.
void RestoreAllTermios();

// Records `path` (a lock file, a link) as a file to remove if the process ends before its owner
// removes it. Returns a slot for ForgetFile, or -1 when the path is too long or every slot is
// taken.
int RememberFile(const std::string& path);
// The owner has removed the file itself, or keeps it.
void ForgetFile(int slot);
// Removes every recorded file. Async-signal-safe.
void RemoveAllFiles();

}  // namespace torbel::host
