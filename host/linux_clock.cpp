// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_clock.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>

#include "host/end_request.h"
#include "host/monotonic.h"

namespace torbel::host {

// Each wait first hands queued serial output to the port, then sleeps until a watched descriptor
// is ready or the earliest of the caller's, console's and port's deadlines comes. It then passes
// what it saw to both and runs their timed work, so WaitUntil can return before the caller's
// deadline. SleepMs sleeps its full time and services neither.
uint64_t LinuxClock::NowNs() {
  return MonotonicNs();
}

void LinuxClock::WaitUntil(uint64_t deadline_ns) {
  serial_.FlushForWait();
  const uint64_t wake = std::min({deadline_ns, console_.Deadline(), serial_.ServiceDeadline()});
  pollfd fds[5];
  nfds_t count = 0;
  int port = -1;
  int keys = -1;
  int end = -1;
  if (serial_.PollFd() >= 0) {
    port = static_cast<int>(count);
    fds[count++] = {serial_.PollFd(), POLLIN, 0};
  }
  if (console_.InputFd() >= 0) {
    keys = static_cast<int>(count);
    fds[count++] = {console_.InputFd(), POLLIN, 0};
  }
  if (console_.OutputFd() >= 0) fds[count++] = {console_.OutputFd(), POLLOUT, 0};
  if (serial_.OutputPollFd() >= 0) fds[count++] = {serial_.OutputPollFd(), POLLOUT, 0};
  if (EndWakeFd() >= 0) {
    end = static_cast<int>(count);
    fds[count++] = {EndWakeFd(), POLLIN, 0};
  }
  // With a deadline already past there is no poll: revents stay 0 and only the timed work below
  // runs.
  if (wake > MonotonicNs()) PollUntil(fds, count, wake);
  if (end >= 0 && fds[end].revents != 0) ClearEndWake();
  if (port >= 0 && (fds[port].revents & POLLIN) != 0) serial_.InputSeen();
  // A hang-up can come with unread bytes; HangUpSeen gives up the line only once none are left.
  if (port >= 0 && (fds[port].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    serial_.HangUpSeen();
  }
  console_.TakeInput(keys >= 0 && fds[keys].revents != 0);
  console_.TakeOutput();
  serial_.Service(MonotonicNs());
}

void LinuxClock::SleepMs(uint16_t ms) {
  serial_.FlushForWait();
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // The end time is absolute, so going on after a signal does not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace torbel::host
