// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/end_request.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "host/linux_clock.h"
#include "host/linux_console.h"
#include "host/linux_serial.h"
#include "host/monotonic.h"
#include "tests/host/host_test_support.h"

namespace torbel::host {
namespace {

// Signal handling is process-wide: each case runs in a child of its own. The child's exit
// status names the first check that failed (0: all held); a child ended by a signal reports
// 128 + the signal.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

bool WakeReadable() {
  pollfd p = {EndWakeFd(), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

struct EndCase {
  const char* name;
  int sig;
  bool interrupt_ends;
};

TEST(EndRequest, TheFirstSignalIsNotedAndWakesTheSecondEndsAtOnce) {
  const EndCase cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGINT without a keyboard terminal", SIGINT, true},
  };
  for (const EndCase& c : cases) {
    const int status = InChild([&c] {
      ArmEndRequests(c.interrupt_ends);
      if (EndSignal() != 0 || WakeReadable()) return 1;
      raise(c.sig);
      if (EndSignal() != c.sig) return 2;
      if (!WakeReadable()) return 3;
      ClearEndWake();
      if (WakeReadable()) return 4;
      if (EndSignal() != c.sig) return 5;
      raise(c.sig);
      return 6;  // still alive after the second signal
    });
    EXPECT_EQ(status, 128 + c.sig) << c.name;
  }
}

TEST(EndRequest, SigintFromTheKeyboardsTerminalIsIgnored) {
  const int status = InChild([] {
    ArmEndRequests(false);
    raise(SIGINT);
    raise(SIGINT);
    return EndSignal() == 0 && !WakeReadable() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(EndRequest, ASignalIgnoredAtStartStaysIgnored) {
  const int status = InChild([] {
    signal(SIGHUP, SIG_IGN);
    ArmEndRequests(true);
    raise(SIGHUP);
    return EndSignal() == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(EndRequest, EndBySignalEndsTheProcessByTheNotedSignal) {
  EXPECT_EQ(InChild([] {
              ArmEndRequests(false);
              EndBySignal();  // nothing noted: returns
              raise(SIGHUP);
              EndBySignal();
              return 1;
            }),
            128 + SIGHUP);
}

TEST(EndRequest, TheClockWaitWakesForTheSignalAndTheConsoleReportsIt) {
  const int status = InChild([] {
    int keys[2];
    if (pipe(keys) != 0) return 1;
    testing::RecordingConsole reports;
    LinuxSerialPort port(reports, [](const char*) -> const char* { return nullptr; });
    LinuxConsole console(keys[0], STDOUT_FILENO, false);
    LinuxClock clock(port, console);
    ArmEndRequests(!console.KeyboardIsTerminal());
    const pid_t parent = getpid();
    if (fork() == 0) {
      usleep(100000);
      kill(parent, SIGTERM);
      _exit(0);
    }
    const uint64_t start = MonotonicNs();
    const uint64_t limit = start + 20000000000ULL;
    while (EndSignal() == 0 && MonotonicNs() < limit) clock.WaitUntil(limit);
    if (console.EndRequested() != 128 + SIGTERM) return 2;
    if (MonotonicNs() - start > 10000000000ULL) return 3;
    // The request stays noted, but once a wait has seen the wake-up it no longer wakes for it:
    // no spinning.
    const uint64_t deadline = MonotonicNs() + 20000000;
    for (int i = 0; i < 2 && MonotonicNs() < deadline; ++i) clock.WaitUntil(deadline);
    if (MonotonicNs() < deadline) return 4;
    wait(nullptr);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace torbel::host
