// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/tty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/line_settings.h"
#include "port_locks/restore_on_exit.h"

namespace torbel::host {

namespace {

bool ApplyRaw(int fd, speed_t speed) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  MakeRawLine(t, speed);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

std::unique_ptr<TtyLine> Fail(OpenFailure& failure, int error, bool busy = false) {
  failure.error = error;
  failure.busy = busy;
  return nullptr;
}

// A pseudo-terminal's slave given as the device: TIOCOUTQ there is always 0.
bool IsPtySlave(int fd) {
  constexpr unsigned kFirstPtySlaveMajor = 136;  // UNIX98_PTY_SLAVE_MAJOR, eight majors
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return major(st.st_rdev) >= kFirstPtySlaveMajor && major(st.st_rdev) < kFirstPtySlaveMajor + 8;
}

}  // namespace

std::unique_ptr<TtyLine> TtyLine::OpenDevice(const std::string& device, speed_t speed,
                                             OpenFailure& failure) {
  std::unique_ptr<TtyLine> line(new TtyLine());
  line->path_ = device;
  line->fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd_ < 0) return Fail(failure, errno, errno == EBUSY);
  if (flock(line->fd_, LOCK_EX | LOCK_NB) != 0) {
    return Fail(failure, errno, errno == EWOULDBLOCK);
  }
  if (tcgetattr(line->fd_, &line->saved_) != 0) return Fail(failure, errno);
  line->have_saved_ = true;
  line->restore_slot_ = RememberTermios(line->fd_, line->saved_);
  if (!ApplyRaw(line->fd_, speed)) return Fail(failure, errno);
  line->exclusive_ = ioctl(line->fd_, TIOCEXCL) == 0;
  line->counts_output_ = !IsPtySlave(line->fd_);
  // A pseudo-terminal has no modem lines: these fail there and are not needed.
  line->have_modem_ = ioctl(line->fd_, TIOCMGET, &line->saved_modem_) == 0;
  if (line->have_modem_) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(line->fd_, TIOCMBIS, &lines);
  }
  tcflush(line->fd_, TCIFLUSH);
  return line;
}

std::unique_ptr<TtyLine> TtyLine::OpenPseudo(speed_t speed, OpenFailure& failure) {
  std::unique_ptr<TtyLine> line(new TtyLine());
  line->fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd_ < 0) return Fail(failure, errno);
  if (grantpt(line->fd_) != 0 || unlockpt(line->fd_) != 0) return Fail(failure, errno);
  char name[128];
  if (ptsname_r(line->fd_, name, sizeof name) != 0) return Fail(failure, errno);
  line->path_ = name;
  line->slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->slave_fd_ < 0) return Fail(failure, errno);
  // The master and the slave share one termios: the device program sees 8N2 raw at `speed`.
  if (!ApplyRaw(line->slave_fd_, speed)) return Fail(failure, errno);
  return line;
}

TtyLine::~TtyLine() {
  if (fd_ >= 0 && !is_pseudo()) {
    if (have_modem_) ioctl(fd_, TIOCMSET, &saved_modem_);
    if (have_saved_) tcsetattr(fd_, TCSADRAIN, &saved_);
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
  }
  ForgetTermios(restore_slot_);
  if (slave_fd_ >= 0) close(slave_fd_);
  if (fd_ >= 0) close(fd_);
}

bool TtyLine::SetSpeed(const LineSpeed& speed) {
  const int fd = is_pseudo() ? slave_fd_ : fd_;
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfsetispeed(&t, speed.code);
  cfsetospeed(&t, speed.code);
  // On a UART, bytes still in the transmitter would go out garbled at the new speed.
  return tcsetattr(fd, is_pseudo() ? TCSANOW : TCSADRAIN, &t) == 0;
}

int TtyLine::Unread() const {
  int unread = 0;
  if (ioctl(fd_, FIONREAD, &unread) != 0) return 0;
  return unread;
}

int TtyLine::OutputQueue() const {
  if (is_pseudo() || !counts_output_) return 0;
  int queued = 0;
  if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

}  // namespace torbel::host
