// SPDX-License-Identifier: GPL-3.0-or-later
// A child process's standard output and error, read through two pipes until both close or a
// deadline passes; a child still running then is killed. Either way it is reaped.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace torbel::e2e {

// Appends what `pid` writes on `out_fd` and `err_fd` to `out` and `err` for at most `timeout`,
// and gives back its exit status, or -1 when it did not exit normally. The descriptors stay open.
inline int CollectUntilEnd(pid_t pid, int out_fd, int err_fd, std::chrono::milliseconds timeout,
                           std::string& out, std::string& err) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  while ((p[0].fd >= 0 || p[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
    if (poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else {
        p[i].fd = -1;
      }
    }
  }
  if (p[0].fd >= 0 || p[1].fd >= 0) kill(pid, SIGKILL);
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace torbel::e2e
