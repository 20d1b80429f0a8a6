// SPDX-License-Identifier: GPL-3.0-or-later
// A COM port's line over TCP. The clock's wait watches one epoll descriptor that holds the
// connection, a listening socket and a timer, so the socket joins the same wait as the keyboard
// and no thread is needed. Every change of the connection is reported as one console line
// (starting after the port's name) through `Reporter`:
//   tcp:        connects, and after a failure or a loss tries again once a second;
//   tcp-listen: serves one device at a time, refusing a second connection while one is served;
//   rfc2217:    as tcp, speaking Telnet COM-PORT-OPTION to set the remote port's line.
// While there is no connection, bytes written are dropped, as on a port without a device. A peer
// that reads nothing of what is sent to it (kBacklogLimit of Telnet replies waiting, or the port's
// output stuck) is dropped like a lost connection; one that is dropped again for that on each
// new connection is reported once, and back once a connection lasts kSettledNs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/serial_line.h"
#include "net/net_address.h"
#include "net/socket.h"
#include "net/telnet_client.h"

namespace torbel::host::net {

// The sockets, addresses and Telnet codec of the network library, by their short names.
using namespace torbel::net;

class NetLine : public SerialLine {
 public:
  using Reporter = std::function<void(const std::string&)>;
  static constexpr uint64_t kRetryNs = 1000000000;        // a new connection every second
  static constexpr uint64_t kNegotiationNs = 5000000000;  // COM-PORT-OPTION must be agreed by then
  static constexpr size_t kBacklogLimit = 65536;          // encoded bytes a peer may leave unread
  // A connection that lasts this long works again; the negotiation's timer serves for both.
  static constexpr uint64_t kSettledNs = kNegotiationNs;

  using Opened = SysResult<std::unique_ptr<NetLine>>;

  // The line, or the call that failed when the address cannot be used at all (no such host,
  // cannot listen). A peer that is not there yet is no failure: it is reported and tried again.
  static Opened Open(const NetAddress& address, const std::string& name, const LineSpeed& speed,
                     Reporter report);
  // The console's words for Open's `failure` on `address`.
  static std::string FailureText(const SysError& failure, const NetAddress& address);
  ~NetLine() override;

  int fd() const override { return epoll_.get(); }
  int OutputFd() const override { return connection_.get(); }
  const std::string& path() const override { return name_; }
  bool has_peer() const override { return state_ == State::kConnected; }
  SysError SetSpeed(const LineSpeed& speed) override;
  int Unread() const override;
  SysResult<size_t> Write(const uint8_t* bytes, size_t n) override;
  SysResult<size_t> Read(uint8_t* out, size_t room) override;
  void Service(uint64_t now_ns) override;
  void OutputStuck() override;

  bool connected() const { return state_ == State::kConnected; }

 private:
  enum class State { kConnecting, kConnected, kWaiting };

  NetLine(const NetAddress& address, const std::string& name, const LineSpeed& speed,
          Reporter report);
  SysError Listen();
  void Connect();
  void ConnectDone(const SysError& outcome);
  void Connected(Fd connection, const std::string& peer);
  void Accept();
  void TimerDue();
  void Dropped(const std::string& reason, bool reads_nothing = false);
  void Watch(int fd, uint32_t events);
  void ArmTimer(uint64_t ns);
  void SendRaw(const std::vector<uint8_t>& bytes);
  bool FlushBacklog();
  void CheckTelnet();
  bool listening() const { return address_.kind == NetKind::kTcpListen; }
  bool telnet() const { return address_.kind == NetKind::kRfc2217; }

  NetAddress address_;
  std::string name_;
  Reporter report_;
  uint32_t baud_;
  State state_ = State::kWaiting;
  SocketAddress remote_;
  Fd epoll_;
  Fd timer_;
  Fd listener_;
  Fd connection_;
  std::string peer_;
  uint16_t listen_port_ = 0;
  bool outage_reported_ = false;
  bool unread_outage_ = false;  // the last connection was dropped for reading nothing
  std::optional<TelnetClient> telnet_;
  bool malformed_reported_ = false;
  bool refusal_reported_ = false;
  bool silence_reported_ = false;
  std::vector<uint8_t> backlog_;  // encoded bytes the socket has not taken yet
  std::vector<uint8_t> scratch_;
};

}  // namespace torbel::host::net
