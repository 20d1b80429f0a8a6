// SPDX-License-Identifier: GPL-3.0-or-later
// TCP sockets for the network serial ports: resolving, connecting without blocking, listening,
// and the descriptor as a resource.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "net/fd.h"

namespace torbel::net {

struct SocketAddress {
  sockaddr_storage storage = {};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The first stream address the resolver gives for `host` and `port`; false with the resolver's
// reason in `error`.
bool Resolve(const std::string& host, uint16_t port, SocketAddress& address, std::string& error);

// A non-blocking socket connecting to `address`. `error` is 0 when it is connected already,
// EINPROGRESS while the connection is being made, otherwise the errno of the failure (and the
// socket is not valid).
Fd StartConnect(const SocketAddress& address, int& error);
// The outcome of a connection that was in progress: 0 or its errno.
int ConnectError(int fd);

// A non-blocking socket listening on `host`:`port` (0: any free port); `bound` is the port it
// got. Not valid on failure, with the reason in `error`.
Fd Listen(const std::string& host, uint16_t port, uint16_t& bound, std::string& error);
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
