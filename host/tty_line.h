// SPDX-License-Identifier: GPL-3.0-or-later
// One open serial line: a tty device taken over exclusively, or a pseudo-terminal that stands in
// for one. Destroying it gives everything back as it was found: the termios settings, the modem
// lines, the exclusive mode and the lock.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "host/serial_line.h"

namespace torbel::host {

class TtyLine : public SerialLine {
 public:
  using Opened = SysResult<std::unique_ptr<TtyLine>>;

  // Opens `device` raw at `speed` with DTR and RTS raised, exclusive (TIOCEXCL) and locked
  // (flock). The line, or the call that failed.
  static Opened OpenDevice(const std::string& device, speed_t speed);
  // Creates a pseudo-terminal whose slave the device program opens. Both sides are raw at
  // `speed`; the line keeps a slave open itself, so the master sees no hang-up when the device
  // program closes it. It takes no lock on the slave: device programs open and flock it
  // (another server is kept out by the port's PtyLock).
  static Opened OpenPseudo(speed_t speed);
  // Whether OpenDevice's `failure` means that another program has the device: open(2) refused
  // by its exclusive mode, or its flock held.
  [[nodiscard]] static bool Busy(const SysError& failure);

  ~TtyLine() override;
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  // The descriptor torbel reads and writes (non-blocking).
  int fd() const override { return fd_; }
  bool is_pseudo() const override { return slave_fd_ >= 0; }
  // The path the device program opens: the device itself, or the pseudo-terminal's slave.
  const std::string& path() const override { return path_; }

  SysError SetSpeed(const LineSpeed& speed) override;
  // Bytes still in the driver's output queue; 0 where the driver cannot tell (a pty, also one
  // whose slave is given as the device), without asking it there.
  int OutputQueue() const override;
  // Bytes received and not read yet.
  int Unread() const override;

 private:
  TtyLine() = default;

  int fd_ = -1;
  int slave_fd_ = -1;  // pseudo-terminal only
  std::string path_;
  termios saved_ = {};
  bool have_saved_ = false;
  int saved_modem_ = 0;
  bool have_modem_ = false;
  bool exclusive_ = false;
  bool counts_output_ = false;  // TIOCOUTQ tells the driver's queue (not on a pty)
  int restore_slot_ = -1;
};

}  // namespace torbel::host
