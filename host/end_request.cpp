// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/end_request.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "port_locks/restore_on_exit.h"

namespace torbel::host {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_interrupt_ends = 0;
int g_wake[2] = {-1, -1};

void DefaultAndRaise(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
}

void OnEndSignal(int sig) {
  if (sig == SIGINT && g_interrupt_ends == 0) return;
  if (g_end_signal != 0) {
    // Ending takes too long for the user: the signal, blocked while its handler runs, ends the
    // process with its default action as soon as the handler returns.
    RestoreAllTermios();
    RemoveAllFiles();
    DefaultAndRaise(sig);
    return;
  }
  g_end_signal = sig;
  const int saved = errno;
  const char byte = 0;
  if (g_wake[1] >= 0) {
    ssize_t ignored = write(g_wake[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

bool OpenWakePipe() {
  if (g_wake[0] >= 0) return true;
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  g_wake[0] = g_wake[1] = -1;
  return false;
}

}  // namespace

void ArmEndRequests(bool interrupt_ends) {
  GuardTerminalsOnExit();  // the fatal signals keep their own handling
  OpenWakePipe();
  g_interrupt_ends = interrupt_ends ? 1 : 0;
  struct sigaction action = {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kEndSignals) {
    struct sigaction found = {};
    sigaction(sig, nullptr, &found);
    if (found.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

int EndSignal() {
  return g_end_signal;
}

int EndWakeFd() {
  return g_wake[0];
}

void ClearEndWake() {
  if (g_wake[0] < 0) return;
  char bytes[16];
  while (read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

void EndBySignal() {
  const int sig = g_end_signal;
  if (sig == 0) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  DefaultAndRaise(sig);
  _exit(128 + sig);  // not reached unless the signal could not end the process
}

}  // namespace torbel::host
