// SPDX-License-Identifier: GPL-3.0-or-later
// The network forms of a serial port's name, shared by the server's COM ports and the client's
// -p: "tcp:HOST:PORT" (a raw TCP serial port to connect to), "tcp-listen:[ADDR:]PORT" (wait
// there for the other end to connect; ADDR is 127.0.0.1 unless given) and "rfc2217:HOST:PORT"
// (a remote serial server speaking Telnet COM-PORT-OPTION). HOST may be an IPv6 address in
// brackets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torbel::net {

enum class NetKind { kTcp, kTcpListen, kRfc2217 };

struct NetAddress {
  NetKind kind = NetKind::kTcp;
  std::string host;
  uint16_t port = 0;  // 0 only for tcp-listen: any free port
};

enum class NetParse {
  kNotNetwork,  // no network prefix: a device path or another kind of port
  kValid,
  kInvalid,  // a network prefix with a bad address; `error` says what is wrong
};

NetParse ParseNetAddress(std::string_view value, NetAddress& address, std::string& error);

// "HOST:PORT" as the forms write it (brackets around an IPv6 address).
std::string HostPort(const std::string& host, uint16_t port);

}  // namespace torbel::net
