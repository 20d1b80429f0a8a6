// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/interrupt.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

namespace torbel::client {

namespace {

// Each ends the client the same way: the transfer is given up with the server, partial files
// are removed, and the status tells the signal. A closed terminal sends SIGHUP.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_first_signal = 0;
volatile sig_atomic_t g_resizes = 0;
sig_atomic_t g_acknowledged = 0;
sig_atomic_t g_resizes_seen = 0;

void OnInterrupt(int signal) {
  if (g_first_signal == 0) g_first_signal = signal;
  g_interrupts = g_interrupts + 1;
}

void OnResize(int) {
  g_resizes = g_resizes + 1;
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  for (int signal : kEndingSignals) Install(signal, OnInterrupt);
  Install(SIGWINCH, OnResize);
}

bool InterruptPending() {
  return g_interrupts != g_acknowledged;
}

int InterruptSignal() {
  return g_first_signal;
}

void AcknowledgeInterrupt() {
  g_acknowledged = g_interrupts;
}

void ClearInterrupt() {
  AcknowledgeInterrupt();
  g_first_signal = 0;
}

int ExitOfSignal(int signal) {
  return 128 + signal;
}

bool TakeResize() {
  if (g_resizes == g_resizes_seen) return false;
  g_resizes_seen = g_resizes;
  return true;
}

int WaitReady(pollfd* fds, size_t n, int timeout_ms) {
  // The interrupt signals stay blocked from the test until ppoll atomically unblocks them.
  sigset_t blocked, original;
  sigemptyset(&blocked);
  for (int signal : kEndingSignals) sigaddset(&blocked, signal);
  sigprocmask(SIG_BLOCK, &blocked, &original);
  int ready = -1;
  if (InterruptPending()) {
    errno = EINTR;
  } else {
    timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    ready = ppoll(fds, n, timeout_ms < 0 ? nullptr : &limit, &original);
  }
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &original, nullptr);
  errno = saved;
  return ready;
}

bool SleepMs(int ms) {
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += ms / 1000;
  end.tv_nsec += (ms % 1000) * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    end.tv_sec += 1;
    end.tv_nsec -= 1000000000L;
  }
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long left_ms = (end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000;
    if (left_ms <= 0) return true;
    if (WaitReady(nullptr, 0, static_cast<int>(left_ms)) < 0 && errno == EINTR &&
        InterruptPending()) {
      return false;
    }
  }
}

}  // namespace torbel::client
