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

SysError ApplyRaw(int fd, speed_t speed) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return SysError::Last("tcgetattr");
  MakeRawLine(t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return SysError::Last("tcsetattr");
  return {};
}

// The line not opened: `call` has just failed. errno is taken before the half-made line closes.
TtyLine::Opened Failed(const char* call) {
  return {nullptr, SysError::Last(call)};
}

TtyLine::Opened Failed(const SysError& failure) {
  return {nullptr, failure};
}

// A pseudo-terminal's slave given as the device: TIOCOUTQ there is always 0.
bool IsPtySlave(int fd) {
  constexpr unsigned kFirstPtySlaveMajor = 136;  // UNIX98_PTY_SLAVE_MAJOR, eight majors
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return major(st.st_rdev) >= kFirstPtySlaveMajor && major(st.st_rdev) < kFirstPtySlaveMajor + 8;
}

}  // namespace

TtyLine::Opened TtyLine::OpenDevice(const std::string& device, speed_t speed) {
  std::unique_ptr<TtyLine> line(new TtyLine());
  line->path_ = device;
  line->fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd_ < 0) return Failed("open");
  if (flock(line->fd_, LOCK_EX | LOCK_NB) != 0) return Failed("flock");
  if (tcgetattr(line->fd_, &line->saved_) != 0) return Failed("tcgetattr");
  line->have_saved_ = true;
  line->restore_slot_ = RememberTermios(line->fd_, line->saved_);
  if (const SysError raw = ApplyRaw(line->fd_, speed)) return Failed(raw);
  line->exclusive_ = ioctl(line->fd_, TIOCEXCL) == 0;
  line->counts_output_ = !IsPtySlave(line->fd_);
  // A pseudo-terminal has no modem lines: these fail there and are not needed.
  line->have_modem_ = ioctl(line->fd_, TIOCMGET, &line->saved_modem_) == 0;
  if (line->have_modem_) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(line->fd_, TIOCMBIS, &lines);
  }
  tcflush(line->fd_, TCIFLUSH);
  return {std::move(line), {}};
}

TtyLine::Opened TtyLine::OpenPseudo(speed_t speed) {
  std::unique_ptr<TtyLine> line(new TtyLine());
  line->fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd_ < 0) return Failed("posix_openpt");
  if (grantpt(line->fd_) != 0) return Failed("grantpt");
  if (unlockpt(line->fd_) != 0) return Failed("unlockpt");
  char name[128];
  // ptsname_r returns its error number rather than setting errno.
  if (const int error = ptsname_r(line->fd_, name, sizeof name); error != 0) {
    return Failed(SysError{error, "ptsname_r"});
  }
  line->path_ = name;
  line->slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->slave_fd_ < 0) return Failed("open");
  // The master and the slave share one termios: the device program sees 8N2 raw at `speed`.
  if (const SysError raw = ApplyRaw(line->slave_fd_, speed)) return Failed(raw);
  return {std::move(line), {}};
}

bool TtyLine::Busy(const SysError& failure) {
  return failure.Is("open", EBUSY) || failure.Is("flock", EWOULDBLOCK);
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

SysError TtyLine::SetSpeed(const LineSpeed& speed) {
  const int fd = is_pseudo() ? slave_fd_ : fd_;
  termios t;
  if (tcgetattr(fd, &t) != 0) return SysError::Last("tcgetattr");
  cfsetispeed(&t, speed.code);
  cfsetospeed(&t, speed.code);
  // On a UART, bytes still in the transmitter would go out garbled at the new speed.
  if (tcsetattr(fd, is_pseudo() ? TCSANOW : TCSADRAIN, &t) != 0) return SysError::Last("tcsetattr");
  return {};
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
