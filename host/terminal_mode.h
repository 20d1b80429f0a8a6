// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard terminal in raw mode for the lifetime of the object: no echo, no line editing, no
// signals from Ctrl-C (it arrives as a byte), bytes as typed. Output processing stays as it was,
// so a line feed still starts a new line. The settings are given back on destruction and on every
// other way out of the process (exit, SIGTERM, SIGHUP, SIGINT, fatal signals).
#pragma once

#include <termios.h>

namespace torbel::host {

class TerminalMode {
 public:
  // Does nothing when `fd` is not a terminal.
  explicit TerminalMode(int fd);
  ~TerminalMode();
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  bool is_terminal() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  termios saved_ = {};
  int slot_ = -1;
};

}  // namespace torbel::host
