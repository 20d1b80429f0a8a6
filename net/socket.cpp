// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <unistd.h>

#include "net/net_address.h"

namespace torbel::net {

// Makes the TCP sockets of the network ports, all of them non-blocking and close-on-exec. An
// outgoing connection goes through Resolve and StartConnect, then ConnectError once a socket still
// connecting becomes writable. An incoming one goes through Listen, then AcceptOne each time the
// listener is readable. Connected sockets get TCP_NODELAY on both paths.
SysResult<SocketAddress> Resolve(const std::string& host, uint16_t port) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // A resolver that succeeds with no address has not found the host either.
  if (rc != 0 || found == nullptr) return {{}, SysError{rc != 0 ? rc : EAI_NONAME, "getaddrinfo"}};
  SocketAddress address;
  // Copied out because freeaddrinfo releases the whole list, this address included.
  memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
  address.length = found->ai_addrlen;
  freeaddrinfo(found);
  return {address, {}};
}

SysResult<Fd> StartConnect(const SocketAddress& address) {
  Fd fd(socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {std::move(fd), SysError::Last("socket")};
  SetNoDelay(fd.get());
  if (connect(fd.get(), address.get(), address.length) == 0) return {std::move(fd), {}};
  const SysError failure = SysError::Last("connect");
  // EINPROGRESS is the one failure that keeps its socket, for the caller to wait on. The errno was
  // taken above, before close could change it.
  if (failure.error != EINPROGRESS) fd.Reset();
  return {std::move(fd), failure};
}

// Reading SO_ERROR also clears it, so the outcome must be kept from the first call. With error 0
// the result still names "connect" but tests as no failure.
SysError ConnectError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return SysError::Last("getsockopt");
  }
  return SysError{error, "connect"};
}

SysResult<Listener> Listen(const std::string& host, uint16_t port) {
  const SysResult<SocketAddress> address = Resolve(host, port);
  if (!address) return {{}, address.error};
  Listener listener;
  listener.fd =
      Fd(socket(address.value.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.fd.valid()) return {{}, SysError::Last("socket")};
  const int on = 1;
  // Set before bind, where it counts: a restarted server can take its port again while old
  // connections are still in TIME_WAIT.
  setsockopt(listener.fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener.fd.get(), address.value.get(), address.value.length) != 0) {
    return {{}, SysError::Last("bind")};
  }
  if (listen(listener.fd.get(), 4) != 0) return {{}, SysError::Last("listen")};
  // For port 0 the kernel picks the port at bind, so the number is read back from the socket.
  sockaddr_storage local = {};
  socklen_t length = sizeof local;
  getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&local), &length);
  listener.port =
      ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return {std::move(listener), {}};
}

Fd AcceptOne(int listener) {
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
  // are given again. With nobody waiting, accept4 fails and the Fd is invalid.
  Fd fd(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (fd.valid()) SetNoDelay(fd.get());
  return fd;
}

std::string PeerName(int fd) {
  sockaddr_storage peer = {};
  socklen_t length = sizeof peer;
  // A peer that has already gone has no name to give, so the text is "?" without a port.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return HostPort(text, ntohs(in6->sin6_port));
  }
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
  inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
  return HostPort(text, ntohs(in4->sin_port));
}

void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void QuickAck(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace torbel::net
