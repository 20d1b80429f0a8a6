// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/net_line.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "net/fd.h"

namespace torbel::host::net {
namespace {

// Read's answer while nothing is there for the port: no peer, a peer just dropped, or only
// Telnet commands came.
constexpr SysResult<size_t> kNothingRead = {0, SysError{EAGAIN, "read"}};

}  // namespace

NetLine::NetLine(const NetAddress& address, const std::string& name, const LineSpeed& speed,
                 Reporter report)
    : address_(address), name_(name), report_(std::move(report)), baud_(speed.baud) {}

NetLine::~NetLine() = default;

NetLine::Opened NetLine::Open(const NetAddress& address, const std::string& name,
                              const LineSpeed& speed, Reporter report) {
  std::unique_ptr<NetLine> line(new NetLine(address, name, speed, std::move(report)));
  line->epoll_ = Fd(epoll_create1(EPOLL_CLOEXEC));
  if (!line->epoll_.valid()) return {nullptr, SysError::Last("epoll_create1")};
  line->timer_ = Fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!line->timer_.valid()) return {nullptr, SysError::Last("timerfd_create")};
  line->Watch(line->timer_.get(), EPOLLIN);
  if (line->listening()) {
    if (const SysError failure = line->Listen()) return {nullptr, failure};
    return {std::move(line), {}};
  }
  SysResult<SocketAddress> remote = Resolve(address.host, address.port);
  if (!remote) return {nullptr, remote.error};
  line->remote_ = remote.value;
  line->Connect();
  return {std::move(line), {}};
}

// Only listening makes a socket while the line opens: a failure of socket, bind or listen is one
// to listen.
std::string NetLine::FailureText(const SysError& failure, const NetAddress& address) {
  const std::string_view call = failure.call != nullptr ? failure.call : "";
  if (call == "getaddrinfo") return "cannot find " + address.host + ": " + ErrorText(failure);
  if (call == "socket" || call == "bind" || call == "listen") {
    return "cannot listen on " + HostPort(address.host, address.port) + ": " + ErrorText(failure);
  }
  return ErrorText(failure);
}

SysError NetLine::Listen() {
  SysResult<Listener> listening = net::Listen(address_.host, address_.port);
  if (!listening) return listening.error;
  listener_ = std::move(listening.value.fd);
  listen_port_ = listening.value.port;
  Watch(listener_.get(), EPOLLIN);
  report_(" waits for the device on tcp-listen:" + HostPort(address_.host, listen_port_));
  return {};
}

void NetLine::Connect() {
  SysResult<Fd> started = StartConnect(remote_);
  if (!started.error) {
    Connected(std::move(started.value), HostPort(address_.host, address_.port));
  } else if (started.error.error == EINPROGRESS) {
    connection_ = std::move(started.value);
    state_ = State::kConnecting;
    Watch(connection_.get(), EPOLLOUT);
  } else {
    ConnectDone(started.error);
  }
}

// The connection in progress has an outcome: up, or refused (reported once until it succeeds).
void NetLine::ConnectDone(const SysError& outcome) {
  if (!outcome) {
    Connected(std::move(connection_), HostPort(address_.host, address_.port));
    return;
  }
  connection_.Reset();
  state_ = State::kWaiting;
  ArmTimer(kRetryNs);
  if (outage_reported_) return;
  outage_reported_ = true;
  report_(": cannot connect to " + name_ + " (" + ErrorText(outcome) +
          "); trying again every second");
}

void NetLine::Connected(Fd connection, const std::string& peer) {
  connection_ = std::move(connection);
  peer_ = peer;
  state_ = State::kConnected;
  backlog_.clear();
  Watch(connection_.get(), EPOLLIN | EPOLLRDHUP);
  const bool quiet = !listening() && unread_outage_;
  if (listening()) {
    report_(": a device connected from " + peer);
  } else if (quiet) {
    // After a drop for reading nothing, the peer is back only once a connection lasts: one that
    // does not read either is dropped again within that time, without a word.
    ArmTimer(kSettledNs);
  } else if (outage_reported_) {
    outage_reported_ = false;
    report_(": " + name_ + " is back");
  }
  if (!telnet()) return;
  telnet_.emplace();
  // Each connection's Telnet reports are given once per outage, not once per quiet retry.
  if (!quiet) malformed_reported_ = refusal_reported_ = silence_reported_ = false;
  std::vector<uint8_t> offers;
  telnet_->SetBaud(baud_, offers);
  telnet_->Start(offers);
  SendRaw(offers);
  ArmTimer(kNegotiationNs);
}

void NetLine::Accept() {
  for (;;) {
    Fd connection = AcceptOne(listener_.get());
    if (!connection.valid()) return;
    const std::string peer = PeerName(connection.get());
    if (state_ == State::kConnected) {
      report_(": refused a connection from " + peer + " (one device at a time)");
      continue;  // closed here: the other end sees the connection end at once
    }
    Connected(std::move(connection), peer);
  }
}

void NetLine::TimerDue() {
  if (state_ == State::kWaiting && !listening()) {
    Connect();
    return;
  }
  if (state_ == State::kConnected && unread_outage_) {
    unread_outage_ = outage_reported_ = false;
    report_(": " + name_ + " is back");
  }
  if (state_ == State::kConnected && telnet_ &&
      telnet_->com_port() == TelnetClient::ComPortState::kAsked && !silence_reported_) {
    silence_reported_ = true;
    report_(": " + name_ +
            " did not answer the COM-PORT-OPTION negotiation in 5 s; the serial server's own "
            "line settings stay");
  }
}

void NetLine::Dropped(const std::string& reason, bool reads_nothing) {
  connection_.Reset();
  backlog_.clear();
  telnet_.reset();
  state_ = State::kWaiting;
  if (listening()) {
    report_(": the device at " + peer_ + " went away (" + reason +
            "); waiting for the next connection");
    return;
  }
  ArmTimer(kRetryNs);
  // A peer that reads nothing, connected again, is dropped again: reported once, until a
  // connection lasts.
  const bool again = reads_nothing && unread_outage_;
  unread_outage_ = reads_nothing;
  if (again) return;
  outage_reported_ = true;
  report_(": " + name_ + " went away (" + reason + "); trying to connect again every second");
}

void NetLine::Service(uint64_t /*now_ns*/) {
  epoll_event events[4];
  const int n = epoll_wait(epoll_.get(), events, 4, 0);
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == timer_.get()) {
      uint64_t expirations = 0;
      if (read(fd, &expirations, sizeof expirations) > 0) TimerDue();
    } else if (fd == listener_.get()) {
      Accept();
    } else if (fd == connection_.get() && state_ == State::kConnecting) {
      ConnectDone(ConnectError(fd));
    } else if (fd == connection_.get() && (events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) &&
               Unread() == 0) {
      // The end of the connection with nothing left to read: Read would not be called again.
      const SysError error = ConnectError(fd);
      Dropped(error ? ErrorText(error) : "closed by the other end");
    }
  }
}

SysResult<size_t> NetLine::Read(uint8_t* out, size_t room) {
  if (state_ != State::kConnected) return kNothingRead;
  const SysResult<size_t> n = Moved(read(connection_.get(), out, room), "read");
  if (n.error.error == EAGAIN || n.error.error == EINTR) return n;
  // A read that leaves more behind is followed by another at once, whose ACK covers both.
  if (n.value > 0 && n.value < room) QuickAck(connection_.get());
  if (n.value == 0) {
    Dropped(n.error ? ErrorText(n.error) : "closed by the other end");
    return kNothingRead;
  }
  if (!telnet_) return n;
  scratch_.clear();
  const size_t data = telnet_->Decode(out, n.value, out, scratch_);
  if (!scratch_.empty()) SendRaw(scratch_);
  CheckTelnet();
  if (data > 0) return {data, SysError{}};
  return kNothingRead;
}

void NetLine::CheckTelnet() {
  if (!telnet_) return;
  if (telnet_->TakeMalformed() && !malformed_reported_) {
    malformed_reported_ = true;
    report_(": " + name_ + " sent bytes that are not Telnet commands; they are ignored");
  }
  if (telnet_ && telnet_->com_port() == TelnetClient::ComPortState::kRefused &&
      !refusal_reported_) {
    refusal_reported_ = true;
    report_(": " + name_ +
            " refused the COM-PORT-OPTION; the serial server's own line settings stay");
  }
}

SysResult<size_t> NetLine::Write(const uint8_t* bytes, size_t n) {
  const SysResult<size_t> dropped = {n, SysError{}};  // no device: taken and dropped
  if (state_ != State::kConnected) return dropped;
  if (!FlushBacklog()) return {0, SysError{EAGAIN, "write"}};
  if (state_ != State::kConnected) return dropped;
  if (telnet_) {
    scratch_.clear();
    TelnetClient::Escape(bytes, n, scratch_);
    SendRaw(scratch_);
    return {n, SysError{}};
  }
  const SysResult<size_t> w = Moved(write(connection_.get(), bytes, n), "write");
  if (!w.error || w.error.error == EAGAIN || w.error.error == EINTR) return w;
  Dropped(ErrorText(w.error));
  return dropped;
}

void NetLine::SendRaw(const std::vector<uint8_t>& bytes) {
  backlog_.insert(backlog_.end(), bytes.begin(), bytes.end());
  FlushBacklog();
  // A peer that keeps asking (IAC DO for ever) and never reads would make the replies grow
  // without end.
  if (state_ == State::kConnected && backlog_.size() > kBacklogLimit) {
    Dropped("it reads nothing of what is sent to it", true);
  }
}

void NetLine::OutputStuck() {
  if (state_ == State::kConnected) Dropped("it has read nothing for 10 s", true);
}

// True when nothing encoded is left over from before.
bool NetLine::FlushBacklog() {
  while (!backlog_.empty() && state_ == State::kConnected) {
    const torbel::net::WriteResult w =
        torbel::net::WriteUntilDone(connection_.get(), backlog_.data(), backlog_.size());
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<ptrdiff_t>(w.written));
    if (backlog_.empty()) break;
    if (w.error.error == EAGAIN) return false;
    Dropped(ErrorText(w.error ? w.error : SysError::Last("write")));
  }
  return true;
}

SysError NetLine::SetSpeed(const LineSpeed& speed) {
  baud_ = speed.baud;
  if (state_ != State::kConnected || !telnet_) return {};
  scratch_.clear();
  telnet_->SetBaud(baud_, scratch_);
  SendRaw(scratch_);
  return {};
}

int NetLine::Unread() const {
  int unread = 0;
  if (!connection_.valid() || ioctl(connection_.get(), FIONREAD, &unread) != 0) return 0;
  return unread;
}

void NetLine::Watch(int fd, uint32_t events) {
  epoll_event event = {};
  event.events = events;
  event.data.fd = fd;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) != 0) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
  }
}

void NetLine::ArmTimer(uint64_t ns) {
  itimerspec when = {};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  timerfd_settime(timer_.get(), 0, &when, nullptr);
}

}  // namespace torbel::host::net
