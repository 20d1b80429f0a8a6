// SPDX-License-Identifier: GPL-3.0-or-later
// TCP sockets for the network serial ports: resolving, connecting without blocking, listening,
// and the descriptor as a resource.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "net/fd.h"
#include "net/sys_error.h"

namespace torbel::net {

struct SocketAddress {
  sockaddr_storage storage = {};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The first stream address the resolver gives for `host` and `port`. Its failure is the call
// "getaddrinfo" with the resolver's EAI_ code, whose words ErrorText gives too.
SysResult<SocketAddress> Resolve(const std::string& host, uint16_t port);

// A non-blocking socket connecting to `address`: connected already (no error), still connecting
// (the socket, with connect's EINPROGRESS), or not valid with the call that failed.
SysResult<Fd> StartConnect(const SocketAddress& address);
// The outcome of a connection that was in progress: nothing, or connect's errno.
SysError ConnectError(int fd);

struct Listener {
  Fd fd;
  uint16_t port = 0;  // the port it got
};
// A non-blocking socket listening on `host`:`port` (0: any free port), or the call that failed
// (getaddrinfo for a host that cannot be found).
SysResult<Listener> Listen(const std::string& host, uint16_t port);
// The next waiting connection, non-blocking, or an invalid Fd.
Fd AcceptOne(int listener);

// "ADDR:PORT" of the other end of a connected socket.
std::string PeerName(int fd);
// Each write goes out at once: a paced byte must not wait for the previous one's ACK.
void SetNoDelay(int fd);
// Acknowledges what has arrived at once instead of up to 40 ms later. A peer with Nagle's
// algorithm on (ser2net) holds the tail of a YMODEM block back until its last segment is
// acknowledged, so a delayed ACK would cost each block that much. Linux turns this off again by
// itself: it is set after every read.
void QuickAck(int fd);

}  // namespace torbel::net
