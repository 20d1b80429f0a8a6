// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/net_address.h"

#include <charconv>

#include "net/port_forms.h"

namespace torbel::net {

namespace {

// Turns the text of a network port name into a NetAddress and writes a host and port back as text.
// ParseNetAddress finds the form by its prefix in the shared table, cuts the rest in two with
// SplitHostPort and has ParsePort check the number. The listening form alone may leave out its
// host or give port 0. The two connecting forms need both parts.
NetKind KindOf(PortFormKind kind) {
  if (kind == PortFormKind::kTcpListen) return NetKind::kTcpListen;
  return kind == PortFormKind::kRfc2217 ? NetKind::kRfc2217 : NetKind::kTcp;
}

constexpr std::string_view kDefaultListenHost = "127.0.0.1";

// The number must fill the whole text, so "80x", "+80" and an empty text fail; `port` is written
// only on success.
bool ParsePort(std::string_view text, bool zero_allowed, uint16_t& port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  if (value > 65535 || (value == 0 && !zero_allowed)) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Splits "HOST:PORT" or "[V6]:PORT"; `host` stays empty when there is no colon at all.
bool SplitHostPort(std::string_view rest, std::string& host, std::string_view& port) {
  if (!rest.empty() && rest.front() == '[') {
    // "[::1]:23" has its bracket at index 4: the host is "::1" and the port text starts at index
    // 6.
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return false;
    }
    host = std::string(rest.substr(1, close - 1));
    port = rest.substr(close + 2);
    return !host.empty();
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) {
    port = rest;
    return true;
  }
  host = std::string(rest.substr(0, colon));
  port = rest.substr(colon + 1);
  // A colon left in the host means an IPv6 address without brackets: "::1:23" is refused, as its
  // last group could be the port.
  return !host.empty() && host.find(':') == std::string::npos;
}

}  // namespace

NetParse ParseNetAddress(std::string_view value, NetAddress& address, std::string& error) {
  const PortForm* form = FindPortForm(value);
  if (form == nullptr || !form->network) return NetParse::kNotNetwork;
  const std::string_view rest = value.substr(form->prefix.size());
  const NetKind kind = KindOf(form->kind);
  const bool listen = kind == NetKind::kTcpListen;
  // Clears what an earlier parse left, as SplitHostPort does not touch the host when there is no
  // colon. After kInvalid the address may be partly filled.
  address = NetAddress{kind, {}, 0};
  std::string_view port;
  if (!SplitHostPort(rest, address.host, port) || (address.host.empty() && !listen)) {
    // Appended in order: "'" + std::string(...) makes g++ 12 warn of an overlap that cannot be.
    error = std::string("'").append(value).append("' is not ").append(form->usage);
    return NetParse::kInvalid;
  }
  if (!ParsePort(port, listen, address.port)) {
    error = std::string("'").append(port).append("' is not a port number (1 to 65535)");
    return NetParse::kInvalid;
  }
  if (address.host.empty()) address.host = kDefaultListenHost;
  return NetParse::kValid;
}

std::string HostPort(const std::string& host, uint16_t port) {
  // Only an IPv6 host contains a colon; "::1" and 23 give "[::1]:23", which SplitHostPort takes
  // apart again.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace torbel::net
