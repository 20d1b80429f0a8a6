// SPDX-License-Identifier: GPL-3.0-or-later
// One open line of a COM port, whatever carries it: a tty, a pseudo-terminal or a network
// socket. The port reads and writes the line's bytes through it, a count or the call that failed,
// so that a line with its own framing (Telnet) can decode and encode them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/line_settings.h"
#include "net/sys_error.h"

namespace torbel::host {

using torbel::net::Moved;
using torbel::net::SysError;
using torbel::net::SysResult;

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // The descriptor the clock's wait watches for input (non-blocking).
  virtual int fd() const = 0;
  // The descriptor to wait on for room to write, or -1 when the line has no such thing now.
  virtual int OutputFd() const { return fd(); }
  // The name of the line as reports and the trace show it.
  virtual const std::string& path() const = 0;
  virtual bool is_pseudo() const { return false; }
  // False while a network line waits for its other end: bytes for it are dropped unpaced.
  virtual bool has_peer() const { return true; }

  // The call that failed when the line cannot take the speed; it keeps the one it had.
  virtual SysError SetSpeed(const LineSpeed& speed) = 0;
  // Bytes still in the driver's output queue; 0 where the driver cannot tell.
  virtual int OutputQueue() const { return 0; }
  // Bytes received and not read yet.
  virtual int Unread() const = 0;

  // As write(2) and read(2) on fd(): the count, or the call that failed (EAGAIN when nothing
  // can move now, EINTR when a signal came first) and a count of 0. Read's count is 0 without a
  // failure at the line's end.
  virtual SysResult<size_t> Write(const uint8_t* bytes, size_t n);
  virtual SysResult<size_t> Read(uint8_t* out, size_t room);

  // The line's own work between two waits (taking a connection, a reconnect that is due).
  virtual void Service(uint64_t /*now_ns*/) {}
  // The line has taken no output for the port's deadline. A network line drops the peer, which
  // does not read, and reports it (has_peer() is then false); other lines do nothing.
  virtual void OutputStuck() {}
};

}  // namespace torbel::host
