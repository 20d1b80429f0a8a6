// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/clock.h"
#include "client/interrupt.h"
#include "client/net_port.h"
#include "net/fd.h"
#include "port_locks/runtime_folder.h"
#include "port_locks/uucp_lock.h"

namespace torbel::client {

// Opens or adopts the device's descriptor, guards it against a second user and moves bytes over it
// within time limits. Open takes the lock file, the descriptor, the flock and the old settings in
// that order, storing each in the port, so that on an early return the destructor undoes what was
// done. Descriptors are made non-blocking: ReadSome and WriteAll try the system call and turn to
// WaitFor when it would block. When net_ is set, speed changes go the network's way, and a telnet
// codec, if present, sits between the callers' bytes and the descriptor.
struct DevicePort::Saved {
  termios settings;
};

namespace {

struct BaudCode {
  unsigned baud;
  speed_t code;
};
// termios takes these codes, not plain numbers; on a tty, SetBaud refuses a rate that is not in
// the table.
constexpr BaudCode kBauds[] = {{1200, B1200},   {2400, B2400},    {4800, B4800},
                               {9600, B9600},   {19200, B19200},  {38400, B38400},
                               {57600, B57600}, {115200, B115200}};

// A serial device gets a UUCP lock; a pseudo-terminal none (its number is handed out again),
// nor anything that is no character device.
bool IsSerialDevice(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to /dev/pts/3 is judged by the pseudo-terminal behind
  // it (major 136) and gets no lock file.
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && host::DeviceTakesLock(path) &&
         (major(st.st_rdev) < 136 || major(st.st_rdev) > 143);
}

// Waits for `events` on `fd` until `deadline_ms`.
Status WaitFor(int fd, short events, int64_t deadline_ms) {
  // The time left is worked out anew each round, so a signal that is no interrupt does not extend
  // the wait: of 1000 ms, a signal after 300 leaves 700.
  for (;;) {
    const int64_t left = deadline_ms - NowMs();
    if (left < 0) return Status::kTimedOut;
    pollfd p = {fd, events, 0};
    const int ready = WaitReady(&p, 1, static_cast<int>(left));
    // kOk only means that a retry is worthwhile: poll also reports hang-ups and errors nobody
    // asked for, and the next read or write meets them.
    if (ready > 0) return Status::kOk;
    if (ready == 0) return Status::kTimedOut;
    if (errno != EINTR) return Status::kOk;  // let the read or write report the error
    if (InterruptPending()) return Status::kInterrupted;
  }
}

}  // namespace

std::string DefaultPortPath() {
  return host::RuntimeFolder(std::getenv("XDG_RUNTIME_DIR")) + "/torbel-COM1";
}

bool DefaultPortTrusted(const std::string& port, std::string& why) {
  const std::string folder = port.substr(0, port.rfind('/'));
  // lstat, so that a link in the folder's place counts as something there and goes on to the
  // check.
  struct stat st;
  // Nothing there: opening the port reports it missing.
  if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return true;
  if (const host::RuntimeFolderCheck check = host::CheckRuntimeFolder(folder); !check) {
    why = check.Text(folder);
    return false;
  }
  if (stat(port.c_str(), &st) != 0 || host::IsOwnPtySlave(st)) return true;
  why = port + " leads to no pseudo-terminal of this user; a server's virtual port is one";
  return false;
}

namespace {

// The process that holds a flock on the file open as `fd`, from /proc/locks; 0 when unknown.
long FlockHolder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  char wanted[64];
  // The form /proc/locks uses, device in hex and inode in decimal: major 8, minor 17, inode 4242
  // give "08:11:4242".
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind;
    if (kind == "->") fields >> kind;  // a waiter, listed under the holder
    fields >> mode >> access >> pid >> file;
    // In a line such as "1: FLOCK ADVISORY WRITE 812 08:11:4242 0 EOF" the result is 812. The
    // first match is the holder, since waiters are listed after it.
    if (kind == "FLOCK" && file == wanted) return std::atol(pid.c_str());
  }
  return 0;
}

std::string ProcessName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // If the process has ended by now, the read leaves the name empty and the message carries the
  // number alone.
  std::getline(comm, name);
  return name.empty() ? std::string() : " (" + name + ")";
}

std::string HeldBy(long pid) {
  return pid > 0 ? "process " + std::to_string(pid) + ProcessName(pid) + " is using it"
                 : "another process is using it";
}

}  // namespace

std::unique_ptr<DevicePort> DevicePort::Open(const std::string& path, int& error,
                                             std::string* busy) {
  if (IsNetworkPath(path)) return OpenNetwork(path, error);
  std::unique_ptr<DevicePort> port(new DevicePort());
  // A serial device's UUCP lock comes first: opening may raise DTR under another program.
  if (IsSerialDevice(path)) {
    const std::string folder = host::LockFolder(std::getenv("TORBEL_LOCK_DIR"));
    if (!folder.empty()) {
      host::LockAttempt attempt = host::UucpLock::Take(folder, path);
      port->uucp_lock_ = std::move(attempt.lock);
      // Only kHeld ends the opening; after another outcome the flock below still keeps out
      // programs that use flock.
      if (attempt.outcome == host::LockAttempt::Outcome::kHeld) {
        error = EBUSY;
        if (busy != nullptr) *busy = HeldBy(attempt.holder) + " (lock file " + attempt.file + ")";
        return nullptr;
      }
    }
  }
  // O_NOCTTY keeps the line from becoming the controlling terminal, O_NONBLOCK keeps open from
  // waiting for a carrier, and O_CLOEXEC keeps child programs from inheriting the descriptor and
  // with it the flock.
  port->fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (port->fd_ < 0) {
    error = errno;
    return nullptr;
  }
  // For the whole command: a second client's bytes would mix with this one's exchange.
  if (flock(port->fd_, LOCK_EX | LOCK_NB) != 0) {
    // restore_ is still false here, so dropping the port closes the descriptor without touching
    // the settings the other program relies on.
    error = errno == EWOULDBLOCK ? EBUSY : errno;
    if (busy != nullptr && error == EBUSY) *busy = HeldBy(FlockHolder(port->fd_));
    return nullptr;
  }
  port->saved_ = std::make_unique<Saved>();
  if (tcgetattr(port->fd_, &port->saved_->settings) != 0) {
    error = errno;
    return nullptr;
  }
  // Set only once the settings are really saved, as the destructor writes them back on the
  // strength of this flag.
  port->restore_ = true;
  termios t = port->saved_->settings;
  cfmakeraw(&t);
  // cfmakeraw leaves IXOFF and IXANY alone; with IXOFF the driver could slip its own flow-control
  // bytes into the stream.
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  // With at least one byte demanded, an empty non-blocking line gives EAGAIN; a minimum of 0 could
  // make read return 0, which ReadSome takes for the end of the line.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  if (tcsetattr(port->fd_, TCSANOW, &t) != 0) {
    error = errno;
    return nullptr;
  }
  return port;
}

std::unique_ptr<DevicePort> DevicePort::Adopt(int fd) {
  std::unique_ptr<DevicePort> port(new DevicePort());
  port->fd_ = fd;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return port;
}

DevicePort::~DevicePort() {
  if (fd_ < 0) return;
  // Must come before close. uucp_lock_ is destroyed after this body, so the lock object outlives
  // the descriptor.
  if (restore_) tcsetattr(fd_, TCSANOW, &saved_->settings);
  close(fd_);
}

bool DevicePort::IsVirtual() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  if (S_ISSOCK(st.st_mode)) return true;
  // The Unix 98 pseudo-terminal slaves have the majors 136 to 143.
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

Status DevicePort::SetBaud(unsigned baud) {
  if (net_) return SetNetworkBaud(baud);
  for (const BaudCode& b : kBauds) {
    if (b.baud != baud) continue;
    // Read afresh so that only the speed changes: saved_ holds the settings from before the raw
    // mode, and is null for an adopted port.
    termios t;
    if (tcgetattr(fd_, &t) != 0) return Status::kIoError;
    cfsetispeed(&t, b.code);
    cfsetospeed(&t, b.code);
    return tcsetattr(fd_, TCSANOW, &t) == 0 ? Status::kOk : Status::kIoError;
  }
  return Status::kBadArgument;
}

Status DevicePort::Write(const uint8_t* bytes, size_t n, int timeout_ms) {
  if (!net_ || !net_->telnet) return WriteAll(bytes, n, timeout_ms);
  net_->encoded.clear();
  // Telnet gives the byte 255 a meaning of its own, so data is escaped first; WriteAll is for
  // bytes already in their final form, such as the answers ReadSome sends.
  net::TelnetClient::Escape(bytes, n, net_->encoded);
  return WriteAll(net_->encoded.data(), net_->encoded.size(), timeout_ms);
}

Status DevicePort::WriteAll(const uint8_t* bytes, size_t n, int timeout_ms) {
  if (InterruptPending()) return Status::kInterrupted;
  // One deadline for the whole buffer: partial progress does not renew it, and on failure the
  // caller is not told how many bytes went out.
  const int64_t deadline = NowMs() + timeout_ms;
  size_t done = 0;
  while (done < n) {
    const torbel::net::WriteResult w = torbel::net::WriteUntilDone(fd_, bytes + done, n - done);
    done += w.written;
    if (done == n) break;
    if (w.error && w.error.error != EAGAIN) return Status::kIoError;
    const Status waited = WaitFor(fd_, POLLOUT, deadline);
    if (waited != Status::kOk) return waited;
  }
  return Status::kOk;
}

Status DevicePort::ReadSome(uint8_t* out, size_t room, int timeout_ms, size_t& got,
                            bool wait_first) {
  got = 0;
  // Checked before reading too: a stream that never pauses would otherwise never see Ctrl-C.
  if (InterruptPending()) return Status::kInterrupted;
  const int64_t deadline = NowMs() + timeout_ms;
  if (wait_first && timeout_ms > 0) {
    const Status waited = WaitFor(fd_, POLLIN, deadline);
    if (waited != Status::kOk) return waited;
  }
  for (;;) {
    const ssize_t r = read(fd_, out, room);
    if (r > 0 && net_) net::QuickAck(fd_);  // see QuickAck: a block's tail must not wait
    if (r > 0 && net_ && net_->telnet) {
      // Telnet commands are answered here; only the line's data bytes are returned.
      std::vector<uint8_t> answers;
      // Decoded in place, so `got` may be less than was read. If the piece held only commands it
      // is 0, and the loop reads on, since kOk promises at least one byte.
      got = net_->telnet->Decode(out, static_cast<size_t>(r), out, answers);
      if (!answers.empty() && WriteAll(answers.data(), answers.size(), timeout_ms) != Status::kOk) {
        return Status::kIoError;
      }
      if (got > 0) return Status::kOk;
      continue;
    }
    if (r > 0) {
      got = static_cast<size_t>(r);
      return Status::kOk;
    }
    if (r < 0 && errno == EINTR) continue;
    // A read of 0 is the end of the stream, such as a closed connection, not a quiet line; `room`
    // must therefore not be 0.
    if (r == 0 || (errno != EAGAIN)) return Status::kIoError;
    // Nothing there and no time to wait: a poll would only say so again.
    if (timeout_ms <= 0) return Status::kTimedOut;
    const Status waited = WaitFor(fd_, POLLIN, deadline);
    if (waited != Status::kOk) return waited;
  }
}

}  // namespace torbel::client
