// SPDX-License-Identifier: GPL-3.0-or-later
// The names a serial port takes, in one table that the server's TORBEL_COMn, the client's -p and
// both programs' --help read: a serial device by its path, "pty" and "pty:PATH" (the server's
// virtual ports), and the network forms "tcp:HOST:PORT", "tcp-listen:[ADDR:]PORT" and
// "rfc2217:HOST:PORT" (net_address.h).
#pragma once

#include <string>
#include <string_view>

namespace torbel::net {

enum class PortFormKind { kPty, kPtyLink, kTcp, kTcpListen, kRfc2217 };

struct PortForm {
  std::string_view prefix;  // a value that starts with it takes this form
  bool rest;                // something follows the prefix; otherwise the value is the prefix
  PortFormKind kind;
  bool network;            // read by ParseNetAddress; the others are the server's own
  std::string_view usage;  // as --help writes it
  std::string_view meaning;
};

// clang-format off
inline constexpr PortForm kPortForms[] = {
    {"pty",         false, PortFormKind::kPty,       false, "pty",
     "a virtual port, its path printed at start"},
    {"pty:",        true,  PortFormKind::kPtyLink,   false, "pty:PATH",
     "a virtual port linked as PATH"},
    {"tcp:",        true,  PortFormKind::kTcp,       true,  "tcp:HOST:PORT",
     "connect to a TCP serial port"},
    {"tcp-listen:", true,  PortFormKind::kTcpListen, true,  "tcp-listen:[ADDR:]PORT",
     "wait for a connection"},
    {"rfc2217:",    true,  PortFormKind::kRfc2217,   true,  "rfc2217:HOST:PORT",
     "a serial server (ser2net)"},
};
// clang-format on

// The form `value` takes, or nullptr for a device path.
const PortForm* FindPortForm(std::string_view value);

// One line per form, "<indent><usage>: <meaning>\n"; the network forms alone unless
// `with_virtual`.
std::string PortFormsHelp(std::string_view indent, bool with_virtual);

}  // namespace torbel::net
