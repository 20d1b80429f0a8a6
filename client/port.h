// SPDX-License-Identifier: GPL-3.0-or-later
// The device's end of the serial line: a tty or a pseudo-terminal, opened by path or taken over
// as an open descriptor. The only part of the driver that calls the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/status.h"

namespace torbel {

namespace host {
class UucpLock;
}

namespace client {

// Where scripts/serve links its virtual port, and so the port used when none is given:
// $XDG_RUNTIME_DIR/torbel-COM1, or /tmp/torbel-UID/torbel-COM1 without a runtime folder.
std::string DefaultPortPath();
// Whether the default port may be believed: its folder, when there is one, is a real folder of
// this user with mode 0700 (otherwise another user could have planted the link), and it leads
// to a pseudo-terminal's slave of this user. False with the reason in `why`.
bool DefaultPortTrusted(const std::string& port, std::string& why);

class DevicePort {
 public:
  // Opens `path` raw at 19200 baud, 8 data bits, no parity, 2 stop bits, no flow control by the
  // driver. The settings found are given back when the port is destroyed. Null on failure, with
  // the reason in `error` (an errno value).
  // A network form (tcp:HOST:PORT, tcp-listen:[ADDR:]PORT, rfc2217:HOST:PORT) connects instead,
  // or waits for the server to connect.
  // The port is locked for as long as it is open: an exclusive flock, as picocom and tio take,
  // and for a serial device (not a pseudo-terminal) a UUCP lock file as well. A port locked by
  // another process fails with EBUSY; `busy`, when given, then says who holds it.
  static std::unique_ptr<DevicePort> Open(const std::string& path, int& error,
                                          std::string* busy = nullptr);
  // Takes over an open descriptor (a pseudo-terminal's master, say) as it is: its settings are
  // neither changed nor restored; it is closed at the end.
  static std::unique_ptr<DevicePort> Adopt(int fd);

  ~DevicePort();
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  // Changes the line speed (19200, 38400, ...); kBadArgument for a speed that is not standard.
  Status SetBaud(unsigned baud);
  // Writes all `n` bytes, waiting at most `timeout_ms` for the line to take them.
  Status Write(const uint8_t* bytes, size_t n, int timeout_ms);
  // Reads what has arrived, at most `room` bytes, waiting at most `timeout_ms` for the first.
  // kTimedOut when nothing came. `wait_first` when the line was just found empty: it waits for
  // a byte before the first read instead of reading once in vain.
  Status ReadSome(uint8_t* out, size_t room, int timeout_ms, size_t& got, bool wait_first = false);

  int fd() const { return fd_; }
  // True for a line that cannot damage bytes: a pseudo-terminal (a virtual port) or a socket.
  bool IsVirtual() const;

 private:
  DevicePort() = default;
  static std::unique_ptr<DevicePort> OpenNetwork(const std::string& path, int& error);
  Status WriteAll(const uint8_t* bytes, size_t n, int timeout_ms);
  Status SetNetworkBaud(unsigned baud);

  int fd_ = -1;
  bool restore_ = false;
  struct Saved;
  std::unique_ptr<Saved> saved_;
  struct Network;
  std::unique_ptr<Network> net_;  // network ports only
  std::unique_ptr<host::UucpLock> uucp_lock_;
};

}  // namespace client
}  // namespace torbel
