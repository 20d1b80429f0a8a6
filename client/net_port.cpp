// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/net_port.h"

#include <errno.h>
#include <poll.h>

#include "client/interrupt.h"
#include "net/net_address.h"
#include "net/socket.h"

namespace torbel::client {

namespace {

using namespace net;

constexpr int kConnectTimeoutMs = 10000;
constexpr int kListenTimeoutMs = 60000;  // the server tries to connect once a second

// False on time-out and on Ctrl-C, which ends the wait for a connection as it ends any other.
bool Ready(int fd, short events, int timeout_ms, int& error) {
  pollfd p = {fd, events, 0};
  const int ready = WaitReady(&p, 1, timeout_ms);
  if (ready <= 0) error = ready < 0 ? EINTR : ETIMEDOUT;
  return ready > 0;
}

Fd ConnectTo(const NetAddress& address, int& error) {
  const SysResult<SocketAddress> remote = Resolve(address.host, address.port);
  if (!remote) {
    error = EHOSTUNREACH;
    return Fd();
  }
  SysResult<Fd> started = StartConnect(remote.value);
  Fd fd = std::move(started.value);
  error = started.error.error;
  if (error == EINPROGRESS) {
    if (Ready(fd.get(), POLLOUT, kConnectTimeoutMs, error)) error = ConnectError(fd.get()).error;
  }
  if (error != 0) fd.Reset();
  return fd;
}

// The one connection of the server that connects out to this end.
Fd AcceptFrom(const NetAddress& address, int& error) {
  SysResult<Listener> listening = Listen(address.host, address.port);
  Fd listener = std::move(listening.value.fd);
  if (!listening) {
    // The resolver's failure has no errno: the one it left, if any, is taken as before.
    const bool resolver = std::string_view(listening.error.call) == "getaddrinfo";
    error = !resolver ? listening.error.error : errno != 0 ? errno : EADDRNOTAVAIL;
    return Fd();
  }
  if (!Ready(listener.get(), POLLIN, kListenTimeoutMs, error)) return Fd();
  Fd connection = AcceptOne(listener.get());
  if (!connection.valid()) error = errno;
  return connection;
}

}  // namespace

bool IsNetworkPath(const std::string& path) {
  NetAddress address;
  std::string error;
  return ParseNetAddress(path, address, error) != NetParse::kNotNetwork;
}

std::unique_ptr<DevicePort> DevicePort::OpenNetwork(const std::string& path, int& error) {
  NetAddress address;
  std::string reason;
  if (ParseNetAddress(path, address, reason) != NetParse::kValid) {
    error = EINVAL;
    return nullptr;
  }
  error = 0;
  Fd fd =
      address.kind == NetKind::kTcpListen ? AcceptFrom(address, error) : ConnectTo(address, error);
  if (!fd.valid()) return nullptr;
  std::unique_ptr<DevicePort> port = Adopt(fd.Release());
  port->net_ = std::make_unique<Network>();
  if (address.kind != NetKind::kRfc2217) return port;
  port->net_->telnet.emplace();
  std::vector<uint8_t> offers;
  port->net_->telnet->Start(offers);
  if (port->WriteAll(offers.data(), offers.size(), kConnectTimeoutMs) != Status::kOk) {
    error = EIO;
    return nullptr;
  }
  return port;
}

// A raw TCP port has no line speed; a serial server is asked for the new one.
Status DevicePort::SetNetworkBaud(unsigned baud) {
  if (!net_->telnet) return Status::kOk;
  std::vector<uint8_t> command;
  net_->telnet->SetBaud(baud, command);
  return WriteAll(command.data(), command.size(), kConnectTimeoutMs);
}

}  // namespace torbel::client
