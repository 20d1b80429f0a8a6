// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal_mode.h"

#include <unistd.h>

#include "port_locks/restore_on_exit.h"

namespace torbel::host {

TerminalMode::TerminalMode(int fd) : fd_(fd) {
  if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Recorded before the switch to raw, so that a signal arriving between the two calls still finds
  // settings to give back.
  slot_ = RememberTermios(fd, saved_);
  active_ = tcsetattr(fd, TCSANOW, &raw) == 0;
}

TerminalMode::~TerminalMode() {
  // The settings go back before the slot is given up, so a signal in between can still restore
  // them.
  if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  ForgetTermios(slot_);
}

}  // namespace torbel::host
