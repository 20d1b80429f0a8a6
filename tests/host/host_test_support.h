// SPDX-License-Identifier: GPL-3.0-or-later
// Pseudo-terminal pairs and a recording console for the tests of the Linux host.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace torbel::host::testing {

// A pseudo-terminal: the test holds the master, the code under test opens `slave`.
struct PtyPair {
  PtyPair() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master);
    unlockpt(master);
    char name[128] = {};
    ptsname_r(master, name, sizeof name);
    slave = name;
  }
  ~PtyPair() { CloseMaster(); }
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  // Reads until `n` bytes came or 5 s passed.
  std::string Read(size_t n) const {
    std::string got;
    for (int waited = 0; got.size() < n && waited < 5000; ++waited) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 1) <= 0) continue;
      char buffer[4096];
      const ssize_t r = read(master, buffer, std::min(sizeof buffer, n - got.size()));
      if (r > 0) got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  void Write(std::string_view bytes) const {
    ssize_t w = write(master, bytes.data(), bytes.size());
    (void)w;
  }
  int master = -1;
  std::string slave;
};

class RecordingConsole : public platform::Console {
 public:
  bool KeyWaiting() override { return false; }
  uint8_t ReadKey() override { return 0; }
  void Write(std::string_view text) override { output.append(text); }
  std::string output;
};

}  // namespace torbel::host::testing
