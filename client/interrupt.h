// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C (SIGINT), SIGTERM, SIGHUP, SIGQUIT and terminal resizes (SIGWINCH) as the client sees
// them: the handlers only count; every wait of the client blocks in WaitReady, which returns at
// once when a signal has come since the last Acknowledge, so that no signal is lost between a test
// and a wait.
#pragma once

#include <poll.h>

#include <cstddef>

namespace torbel::client {

// Installs the handlers (without SA_RESTART). Call once at start.
void InstallSignalHandlers();
// True when SIGINT, SIGTERM, SIGHUP or SIGQUIT came since the last AcknowledgeInterrupt.
bool InterruptPending();
// The first of those signals since ClearInterrupt (0 when none).
int InterruptSignal();
// Lets clean-up after an interrupt wait again; a further signal interrupts it once more.
void AcknowledgeInterrupt();
// Forgets the interrupt (the prompt, after abandoning a command).
void ClearInterrupt();
// 128 + the signal number: 130 for SIGINT, 143 for SIGTERM, 129 SIGHUP, 131 SIGQUIT.
int ExitOfSignal(int signal);
// True once per terminal resize.
bool TakeResize();

// poll() that returns -1 with errno EINTR when an interrupt is pending or comes meanwhile;
// `timeout_ms` -1 waits without limit.
int WaitReady(pollfd* fds, size_t n, int timeout_ms);
// Sleeps `ms`; false when interrupted.
bool SleepMs(int ms);

}  // namespace torbel::client
