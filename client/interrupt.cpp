// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/interrupt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "client/clock.h"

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

// The handlers of the ending signals also write a byte into this pipe, and WaitReady polls its
// reading end beside the caller's descriptors: a signal that comes after the last test and
// before poll() sleeps still ends the wait at once, without the signals being blocked and
// unblocked around each wait (two system calls more for every block of a transfer).
int g_wake_read = -1;
int g_wake_write = -1;

// The most descriptors a caller waits on (the port and an output).
constexpr size_t kMostWaited = 2;

void OnInterrupt(int signal) {
  const int saved = errno;
  if (g_first_signal == 0) g_first_signal = signal;
  g_interrupts = g_interrupts + 1;
  if (g_wake_write >= 0) {
    const char wake = 0;
    const ssize_t written = write(g_wake_write, &wake, 1);
    static_cast<void>(written);  // a full pipe wakes the next wait as well
  }
  errno = saved;
}

// `fd`, or a copy of it above the standard descriptors when it took the place of a closed one:
// a client started with its standard input closed must not read the pipe as its input.
int AboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// Empties the pipe: the signals it told of have been seen.
void DrainWake() {
  if (g_wake_read < 0) return;
  char buffer[64];
  while (read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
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
  int ends[2];
  if (g_wake_read < 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    const int read_end = AboveStandard(ends[0]);
    const int write_end = AboveStandard(ends[1]);
    if (read_end >= 0 && write_end >= 0) {
      g_wake_read = read_end;
      g_wake_write = write_end;
    } else {
      // No descriptors left: the waits go on without the pipe (a write to a pipe without its
      // reading end would raise SIGPIPE).
      if (read_end >= 0) close(read_end);
      if (write_end >= 0) close(write_end);
    }
  }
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
  // A signal between the two is acknowledged too, and leaves a byte that WaitReady drains.
  DrainWake();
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
  if (n > kMostWaited) {
    errno = EINVAL;
    return -1;
  }
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    if (InterruptPending()) {
      errno = EINTR;
      return -1;
    }
    pollfd all[kMostWaited + 1];
    std::copy(fds, fds + n, all);
    all[n] = {g_wake_read, POLLIN, 0};  // a negative descriptor is left out by poll()
    const int ready = poll(all, n + 1, timeout_ms < 0 ? -1 : LeftMs(deadline));
    if (ready < 0) return -1;
    std::copy(all, all + n, fds);
    if (all[n].revents == 0) return ready;
    // A byte in the pipe: an interrupt ends the wait; one left by a signal acknowledged
    // meanwhile is drained, and the wait goes on.
    DrainWake();
    if (InterruptPending()) {
      errno = EINTR;
      return -1;
    }
    if (ready > 1) return ready - 1;
    if (timeout_ms >= 0 && LeftMs(deadline) == 0) return 0;
  }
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
