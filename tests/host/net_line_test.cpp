// SPDX-License-Identifier: GPL-3.0-or-later
// COM ports over TCP on 127.0.0.1, against peers played by the test: the server's console
// lines, one device at a time, reconnecting, and the Telnet COM-PORT-OPTION on the wire.
#include "host/net_line.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "host/linux_serial.h"
#include "host/monotonic.h"
#include "net/telnet_client.h"
#include "tests/e2e/loopback.h"
#include "tests/host/host_test_support.h"

namespace torbel::host {
namespace {

using testing::RecordingConsole;
using namespace net::telnet;
using Steady = std::chrono::steady_clock;

// Plays the network peer and the port's owner in one thread, so neither side may wait for the
// other without letting it run. Pump gives the port its turns of poll, Service and Receive, and
// between them calls a condition that often does the peer's part as well, such as accepting or
// writing. PeerRead is the opposite direction and reads what the port has already sent, so a test
// flushes or pumps before it. The fixture holds the settings, the console text and the peer
// descriptors that both sides share. Results are judged by the bytes on the wire and by how many
// console lines an event caused.
std::string Text(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Reads from a test peer until `done` holds or 5 s passed; false at its end of file.
bool PeerRead(int fd, std::string& got, const std::function<bool()>& done) {
  const auto deadline = Steady::now() + std::chrono::seconds(5);
  while (!done() && Steady::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return false;
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  // True is also the answer when the time ran out, so it says only that the peer saw no end of
  // file; what arrived is judged from `got`.
  return true;
}

class NetPortTest : public ::testing::Test {
 protected:
  // Closes whatever Keep recorded. A test that closes such a descriptor itself has to take it out
  // of `fds_` first.
  ~NetPortTest() override {
    for (int fd : fds_) close(fd);
  }
  LinuxSerialPort::Environment Env() {
    // The map is searched at the time of the call, so a setting must be in `env_` before the port
    // asks for it. The pointer returned leads into the map and holds until that entry is changed
    // or removed.
    return [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
  }
  // A negative descriptor is passed through unrecorded, so a failed connect or accept can be
  // wrapped directly and checked by the caller.
  int Keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  // Runs the port's waits as the clock does until `done` holds or `seconds` passed; what
  // arrives is collected in `received_`.
  bool Pump(LinuxSerialPort& port, const std::function<bool()>& done, double seconds = 5) {
    const auto deadline =
        Steady::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done() && Steady::now() < deadline) {
      // poll skips a negative descriptor, so when the port has nothing to watch this is just a
      // pause of 20 ms.
      pollfd p = {port.PollFd(), POLLIN, 0};
      poll(&p, 1, 20);
      // Called whether or not poll saw input, because reconnecting and timeouts depend on the time
      // and not on arriving bytes.
      port.Service(MonotonicNs());
      uint8_t buffer[4096];
      const size_t n = port.Receive(buffer, sizeof buffer);
      received_.append(reinterpret_cast<char*>(buffer), n);
    }
    // The condition is evaluated once more after the loop, so one fulfilled in the last round
    // still counts. A condition with side effects must therefore bear another call after it has
    // held; those that accept a single peer check first whether they have one.
    return done();
  }
  bool ConsoleShows(const std::string& text) const {
    return console_.output.find(text) != std::string::npos;
  }
  size_t Count(const std::string& text) const {
    size_t count = 0;
    for (size_t at = console_.output.find(text); at != std::string::npos;
         at = console_.output.find(text, at + 1)) {
      ++count;
    }
    return count;
  }
  // Finds the port number the system chose for a setting of port 0 by reading it from the console
  // line. The result is 0 if that line is missing; atoi stops at the first character after the
  // digits.
  uint16_t ListenPort() const {
    const std::string marker = "tcp-listen:127.0.0.1:";
    const size_t at = console_.output.find(marker);
    return at == std::string::npos
               ? 0
               : static_cast<uint16_t>(std::atoi(console_.output.c_str() + at + marker.size()));
  }

  std::map<std::string, std::string> env_;
  RecordingConsole console_;
  std::string received_;
  std::vector<int> fds_;
};

TEST_F(NetPortTest, ListeningPortServesOneDeviceAtATime) {
  env_["TORBEL_COM1"] = "tcp-listen:0";
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  ASSERT_TRUE(port.is_open()) << console_.output;
  const uint16_t at = ListenPort();
  ASSERT_NE(at, 0) << console_.output;
  const int first = Keep(e2e::ConnectLoopback(at));
  ASSERT_GE(first, 0);
  ASSERT_TRUE(Pump(port, [&] { return ConsoleShows("COM1: a device connected from 127.0.0.1:"); }));
  const int second = Keep(e2e::ConnectLoopback(at));
  ASSERT_GE(second, 0);
  ASSERT_TRUE(Pump(port, [&] { return ConsoleShows("COM1: refused a connection from"); }));
  std::string ignored;
  // The condition never holds, so false can only come from the end of file; a connection left open
  // would give true after 5 s.
  EXPECT_FALSE(PeerRead(second, ignored, [] { return false; }));  // closed at once

  // Seven bytes: 05, the five letters and FF. The FF must arrive single and unchanged, since a raw
  // port knows no Telnet escapes.
  ASSERT_EQ(write(first, "\x05hello\xFF", 7), 7);
  ASSERT_TRUE(Pump(port, [&] { return received_.size() >= 7; }));
  EXPECT_EQ(received_, "\x05hello\xFF");
  port.TransmitBytes(reinterpret_cast<const uint8_t*>("\x06\xFF"), 2);
  port.Flush();
  std::string got;
  EXPECT_TRUE(PeerRead(first, got, [&] { return got.size() >= 2; }));
  EXPECT_EQ(got, "\x06\xFF");  // a raw port sends 0xFF as it is

  close(first);
  // `first` was the first descriptor kept. Its number may be given to the next connection, which
  // the destructor would then close twice if the old entry stayed.
  fds_.erase(fds_.begin());
  ASSERT_TRUE(Pump(port, [&] { return ConsoleShows("waiting for the next connection"); }));
  port.TransmitByte('x');  // no device: dropped, nothing blocks
  port.Flush();
  ASSERT_GE(Keep(e2e::ConnectLoopback(at)), 0);
  // The line of the first connection is still in the console text, so the new one is recognised by
  // the count reaching two.
  ASSERT_TRUE(Pump(port, [&] { return Count("a device connected") == 2; })) << console_.output;
  EXPECT_TRUE(port.is_open());
}

TEST_F(NetPortTest, ConnectingPortReportsAnOutageOnceAndComesBack) {
  const uint16_t at = e2e::FreeLoopbackPort();
  env_["TORBEL_COM1"] = "tcp:127.0.0.1:" + std::to_string(at);
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  EXPECT_TRUE(port.is_open());  // the peer is awaited, not given up
  ASSERT_TRUE(Pump(port, [&] { return ConsoleShows("COM1: cannot connect to tcp:127.0.0.1:"); }))
      << console_.output;
  Pump(
      port, [] { return false; }, 2.5);  // two more tries, refused
  EXPECT_EQ(Count("cannot connect"), 1u) << console_.output;

  // ListenLoopback takes its port by reference and may write to it, so the constant `at` needs a
  // changeable copy. The number has to be the same one the port has been trying.
  uint16_t same = at;
  const int listener = Keep(e2e::ListenLoopback(same));
  ASSERT_GE(listener, 0);
  int peer = -1;
  // The peer is accepted inside the condition, without waiting, because the port makes its
  // connection only while Pump runs it. The check of `peer` keeps a later round from accepting
  // again and losing the descriptor.
  ASSERT_TRUE(Pump(port, [&] {
    if (peer < 0) peer = e2e::AcceptWithin(listener, 0);
    return peer >= 0 && ConsoleShows(" is back");
  }));
  Keep(peer);
  port.TransmitByte(0x05);
  port.Flush();
  std::string got;
  EXPECT_TRUE(PeerRead(peer, got, [&] { return !got.empty(); }));
  EXPECT_EQ(got, "\x05");

  // shutdown ends the connection in both directions but leaves the descriptor open, so it can stay
  // in `fds_` for the destructor.
  shutdown(peer, SHUT_RDWR);
  ASSERT_TRUE(Pump(port, [&] { return ConsoleShows("went away"); })) << console_.output;
  int again = -1;
  ASSERT_TRUE(Pump(port, [&] {
    if (again < 0) again = e2e::AcceptWithin(listener, 0);
    return again >= 0 && Count(" is back") == 2;
  })) << console_.output;
  Keep(again);
  EXPECT_EQ(Count("went away"), 1u);
}

// A peer's receive buffer kept small, so that one that does not read fills it soon.
void ShrinkReceiveBuffer(int listener) {
  // Accepted sockets inherit this size from the listener, so it has to be set before the port
  // connects.
  const int size = 4096;
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

TEST_F(NetPortTest, ATcpPeerThatReadsNothingIsDroppedWithOneLineAndConnectedAgain) {
  uint16_t at = 0;
  const int listener = Keep(e2e::ListenLoopback(at));
  ASSERT_GE(listener, 0);
  ShrinkReceiveBuffer(listener);
  env_["TORBEL_COM1"] = "tcp:127.0.0.1:" + std::to_string(at);
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  int peer = -1;
  ASSERT_TRUE(Pump(port, [&] {
    if (peer < 0) peer = e2e::AcceptWithin(listener, 0);
    return peer >= 0;
  }));
  Keep(peer);
  Pump(
      port, [] { return false; }, 0.3);  // the port sees its connection made
  // 8 MiB is far more than the small receive buffer and the port's own send buffer take together,
  // so the writing is sure to stall.
  const std::string data(8 << 20, 'x');
  const uint64_t start = MonotonicNs();
  port.TransmitBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  port.Flush();
  EXPECT_LT(MonotonicNs() - start, 40'000'000'000u);  // the deadline, after the buffers filled
  EXPECT_TRUE(port.OutputStuck());
  EXPECT_EQ(Count("COM1: tcp:127.0.0.1:" + std::to_string(at) +
                  " went away (it has read nothing for 10 s)"),
            1u)
      << console_.output;
  // One line in all: the stalled output and the dropped connection are one event and are not
  // reported separately.
  EXPECT_EQ(Count("COM1:"), 1u) << console_.output;
  int again = -1;
  ASSERT_TRUE(Pump(
      port,
      [&] {
        if (again < 0) again = e2e::AcceptWithin(listener, 0);
        return again >= 0 && ConsoleShows(" is back");
      },
      8))
      << console_.output;
  Keep(again);
  port.TransmitByte('y');  // the new peer gets what is sent from now on
  port.Flush();
  EXPECT_FALSE(port.OutputStuck());
  std::string got;
  EXPECT_TRUE(PeerRead(again, got, [&] { return !got.empty(); }));
  // An exact match, because any rest of the 8 MiB meant for the old peer would arrive ahead of the
  // y.
  EXPECT_EQ(got, "y");
}

TEST_F(NetPortTest, BadAddressesAreReportedAtOpen) {
  // The cases fail at different steps: the first has no port part, the second has a number above
  // 65535, and the third is well formed but names an address reserved for documentation, which no
  // interface here should have, so binding to it fails.
  const std::pair<const char*, const char*> cases[] = {
      {"tcp:nohost", "COM1: 'tcp:nohost' is not tcp:HOST:PORT"},
      {"rfc2217:host:99999", "COM1: '99999' is not a port number"},
      {"tcp-listen:192.0.2.1:4000", "COM1: cannot listen on 192.0.2.1:4000"},
  };
  for (const auto& [value, report] : cases) {
    // Without this, the report of an earlier case could satisfy the check of a later one.
    console_.output.clear();
    env_["TORBEL_COM1"] = value;
    LinuxSerialPort port(console_, Env());
    port.Open(0);
    EXPECT_FALSE(port.is_open()) << value;
    EXPECT_TRUE(ConsoleShows(report)) << value << ": " << console_.output;
  }
}

// An address that cannot be used at all is reported in the words of the step that failed.
TEST(NetLineFailure, TheTextNamesTheStepThatFailed) {
  // The failures are made up and only turned into text, so nothing is looked up or bound. The name
  // of the call decides how the code is read: getaddrinfo has its own error numbers, worded by
  // gai_strerror, while the others are errno values. The call in the last case concerns no
  // address, so its text names none.
  net::NetAddress address;
  address.host = "example.invalid";
  address.port = 4000;
  // clang-format off
  const struct { SysError failure; std::string text; } cases[] = {
      {{EAI_NONAME, "getaddrinfo"}, std::string("cannot find example.invalid: ") + gai_strerror(EAI_NONAME)},
      {{EADDRINUSE, "bind"}, std::string("cannot listen on example.invalid:4000: ") + strerror(EADDRINUSE)},
      {{EMFILE, "socket"}, std::string("cannot listen on example.invalid:4000: ") + strerror(EMFILE)},
      {{EACCES, "listen"}, std::string("cannot listen on example.invalid:4000: ") + strerror(EACCES)},
      {{EMFILE, "epoll_create1"}, strerror(EMFILE)},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(net::NetLine::FailureText(c.failure, address), c.text) << c.failure.call;
  }
}

// Without a peer nothing is read (read's EAGAIN) and what is written is taken and dropped.
TEST(NetLineBytes, WithoutAPeerNothingIsReadAndWritesAreDropped) {
  net::NetAddress address;
  address.kind = net::NetKind::kTcpListen;
  address.host = "127.0.0.1";
  std::string reports;
  net::NetLine::Opened opened = net::NetLine::Open(
      address, "COM1", LineSpeed{B19200, 19200}, [&](const std::string& line) { reports += line; });
  ASSERT_TRUE(opened) << opened.error.call << ": " << ErrorText(opened.error);
  uint8_t buffer[8];
  const SysResult<size_t> nothing = opened.value->Read(buffer, sizeof buffer);
  EXPECT_EQ(nothing.value, 0u);
  EXPECT_TRUE(nothing.error.Is("read", EAGAIN));
  const uint8_t sent[] = {'a', 'b', 'c', 'd', 'e'};
  const SysResult<size_t> written = opened.value->Write(sent, sizeof sent);
  EXPECT_FALSE(written.error);
  // All five bytes count as written. A smaller count would leave the caller holding a rest for a
  // device that is not there.
  EXPECT_EQ(written.value, sizeof sent);
}

// The serial server's side of RFC 2217, played by the test.
class Rfc2217Test : public NetPortTest {
 protected:
  // ListenLoopback is given port 0 and writes the number it got into `at`, so the setting can be
  // made only after it. The listener exists before a test opens its port, and the first attempt to
  // connect finds it.
  void SetUp() override {
    uint16_t at = 0;
    listener_ = Keep(e2e::ListenLoopback(at));
    ASSERT_GE(listener_, 0);
    env_["TORBEL_COM1"] = "rfc2217:127.0.0.1:" + std::to_string(at);
  }
  // Returns -1 if nobody connects within the 5 s of Pump. The first bytes are only noticed with
  // poll and not read, so the test finds them complete in its own first PeerRead.
  int Accept(LinuxSerialPort& port) {
    int peer = -1;
    Pump(port, [&] {
      if (peer < 0) peer = e2e::AcceptWithin(listener_, 0);
      pollfd offers = {peer, POLLIN, 0};
      return peer >= 0 && poll(&offers, 1, 0) > 0;  // the port has seen its connection
    });
    return Keep(peer);
  }
  int listener_ = -1;
};

TEST_F(Rfc2217Test, LineIsSetUpAndEachSpeedChangeGoesBeforeTheNextByte) {
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  const int peer = Accept(port);
  ASSERT_GE(peer, 0);
  std::string got;
  const std::string offers = Text({kIac, kWill, kComPort});
  // Only the first three bytes are compared, but the wait is for 15, so that the rest of the
  // opening offers does not run into the next check, which starts from an empty `got`.
  ASSERT_TRUE(PeerRead(peer, got, [&] { return got.size() >= 15; }));
  EXPECT_EQ(got.substr(0, 3), offers);
  got.clear();
  ASSERT_EQ(write(peer, Text({kIac, kDo, kComPort}).data(), 3), 3);
  // Used as a plain run of 0.2 s, in which the port reads the DO and answers with the line
  // settings.
  Pump(
      port, [] { return false; }, 0.2);
  ASSERT_TRUE(PeerRead(peer, got, [&] { return got.size() >= 10; }));
  // The speed travels as four bytes, high byte first: 00 00 4B 00 is 19200.
  EXPECT_EQ(got.substr(0, 10), Text({kIac, kSb, kComPort, 1, 0, 0, 0x4B, 0x00, kIac, kSe}));
  EXPECT_NE(got.find(Text({kIac, kSb, kComPort, 4, 2, kIac, kSe})),
            std::string::npos);  // 2 stop bits
  EXPECT_NE(got.find(Text({kIac, kSb, kComPort, 5, 8, kIac, kSe})), std::string::npos);   // DTR
  EXPECT_NE(got.find(Text({kIac, kSb, kComPort, 5, 11, kIac, kSe})), std::string::npos);  // RTS
  got.clear();

  // Nothing is flushed between these calls, so the queue itself must keep speed changes and bytes
  // in order. Divisor 3 is 38400 (00 00 96 00) and divisor 6 is 19200 again, so the FF belongs to
  // the faster speed and the b to the slower.
  port.TransmitByte('a');
  EXPECT_TRUE(port.SetBaudDivisor(3));
  port.TransmitByte(0xFF);
  EXPECT_TRUE(port.SetBaudDivisor(6));
  port.TransmitByte('b');
  port.Flush();
  // The doubled FF is the one data byte escaped for Telnet. Text is used because the commands
  // contain zero bytes, at which a C string would end.
  const std::string expected =
      "a" + Text({kIac, kSb, kComPort, 1, 0, 0, 0x96, 0x00, kIac, kSe, 0xFF, 0xFF}) +
      Text({kIac, kSb, kComPort, 1, 0, 0, 0x4B, 0x00, kIac, kSe}) + "b";
  ASSERT_TRUE(PeerRead(peer, got, [&] { return got.size() >= expected.size(); }));
  EXPECT_EQ(got, expected);

  // Four of these bytes' meanings are data: x, the escaped FF, y and z. The offer to echo and the
  // subnegotiation between them must vanish from what the port receives.
  const std::string in = Text(
      {'x', kIac, kIac, kIac, kWill, kEcho, 'y', kIac, kSb, kComPort, 107, 0x30, kIac, kSe, 'z'});
  ASSERT_EQ(write(peer, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(Pump(port, [&] { return received_.size() >= 4; }));
  EXPECT_EQ(received_, "x\xFFyz");
  got.clear();
  EXPECT_TRUE(PeerRead(peer, got, [&] { return got.size() >= 3; }));
  // The exact match also shows that the subnegotiation gets no answer; only the offer to echo is
  // declined.
  EXPECT_EQ(got, Text({kIac, kDont, kEcho}));
  // Declining an option is ordinary negotiation and so earns no console line.
  EXPECT_EQ(console_.output.find("COM1:"), std::string::npos) << console_.output;
}

TEST_F(Rfc2217Test, GarbageAndSilenceGetAConsoleLineAndTheDataStillFlows) {
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  const int peer = Accept(port);
  ASSERT_GE(peer, 0);
  // IAC q is no command, and IAC SE ends a subnegotiation that was never begun. Both are skipped,
  // the a and b around them survive, and the two together cause one report.
  const std::string garbage = Text({'a', kIac, 'q', kIac, kSe, 'b'});
  ASSERT_EQ(write(peer, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
  ASSERT_TRUE(Pump(port, [&] { return received_.size() >= 2; }));
  EXPECT_EQ(received_, "ab");
  EXPECT_EQ(Count("sent bytes that are not Telnet commands"), 1u) << console_.output;
  // No DO COM-PORT-OPTION ever comes.
  ASSERT_TRUE(Pump(
      port, [&] { return ConsoleShows("did not answer the COM-PORT-OPTION"); }, 8))
      << console_.output;
  port.TransmitByte('c');
  port.Flush();
  std::string got;
  // Searches for the c instead of comparing everything, because the port's option offers are still
  // unread in front of it.
  EXPECT_TRUE(PeerRead(peer, got, [&] { return got.find('c') != std::string::npos; }));
  EXPECT_TRUE(port.is_open());
}

TEST_F(Rfc2217Test, APeerThatFloodsRequestsAndNeverReadsIsDroppedAndConnectedAgain) {
  ShrinkReceiveBuffer(listener_);
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  const int peer = Accept(port);
  ASSERT_GE(peer, 0);
  std::string flood;
  // 1000 requests of three bytes make 3000 bytes a round, and the peer never reads the answers
  // they cause.
  for (int i = 0; i < 1000; ++i) flood += Text({kIac, kDo, 99});
  // Each request gets a refusal that the peer never reads: the replies wait, up to a bound.
  ASSERT_TRUE(Pump(
      port,
      [&] {
        const ssize_t w = write(peer, flood.data(), flood.size());
        (void)w;
        return ConsoleShows("reads nothing of what is sent to it");
      },
      30))
      << console_.output;
  // The connection is dropped with this single line; the requests themselves are not reported.
  EXPECT_EQ(Count("COM1:"), 1u) << console_.output;
  int again = -1;
  ASSERT_TRUE(Pump(
      port,
      [&] {
        if (again < 0) again = e2e::AcceptWithin(listener_, 0);
        return again >= 0 && ConsoleShows(" is back");
      },
      8))
      << console_.output;
  Keep(again);
}

// A peer that floods and reads nothing on every new connection too is reported once, not at each
// reconnect; once a connection lasts it is back, in one line.
TEST_F(Rfc2217Test, APeerThatReadsNothingOnEachReconnectIsReportedOnceAndBackOnceItLasts) {
  ShrinkReceiveBuffer(listener_);
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += Text({kIac, kDo, 99});
  int peer = -1;
  int connections = 0;
  Pump(
      port,
      [&] {
        const int next = e2e::AcceptWithin(listener_, 0);
        if (next >= 0) {
          // Each new connection replaces the one being flooded. The older descriptors stay open on
          // this side until the fixture closes them.
          peer = Keep(next);
          ++connections;
        }
        if (peer >= 0) {  // the server may have closed it already
          // The port may have closed this connection: MSG_NOSIGNAL turns the SIGPIPE into an error
          // that is ignored. MSG_DONTWAIT matters because this thread also runs the port, which
          // could not empty a full buffer while the write blocked.
          const ssize_t w = send(peer, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          (void)w;
        }
        // Never true, so Pump runs its full 4.5 s and the port has time to be dropped and
        // reconnect repeatedly.
        return false;
      },
      4.5);
  EXPECT_GE(connections, 3);
  EXPECT_EQ(Count("went away (it reads nothing of what is sent to it)"), 1u) << console_.output;
  // With three or more connections and still one line, the short-lived reconnects were not
  // announced as a return either.
  EXPECT_EQ(Count("COM1:"), 1u) << console_.output;
  // The next connection's peer sends nothing and so stays: back after it lasted.
  ASSERT_TRUE(Pump(
      port,
      [&] {
        const int next = e2e::AcceptWithin(listener_, 0);
        // The new peer is only held open. As it asks nothing, no replies pile up and its
        // connection can last long enough to count as back.
        if (next >= 0) Keep(next);
        return ConsoleShows(" is back");
      },
      8))
      << console_.output;
  EXPECT_EQ(Count(" is back"), 1u) << console_.output;
  EXPECT_TRUE(port.is_open());
}

// The trace shows the device's bytes as the line carries them, and the connection's events.
TEST_F(Rfc2217Test, TraceShowsTheLineBytesAfterTelnetDecoding) {
  // mkstemp replaces the six X in place, so the path must be a changeable string of its own.
  std::string path = (std::filesystem::temp_directory_path() / "torbel-net-trace-XXXXXX").string();
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; the port is given the file by its path.
  close(fd);
  env_["TORBEL_TRACE"] = path;
  {
    // The block destroys the port before the trace is read, so that nothing it still had to write
    // is missing.
    LinuxSerialPort port(console_, Env());
    port.Open(0);
    const int peer = Accept(port);
    ASSERT_GE(peer, 0);
    // After decoding, the device's bytes are 78 FF 79: the DO is negotiation and the double FF is
    // one byte.
    const std::string in = Text({kIac, kDo, kComPort, 'x', kIac, kIac, 'y'});
    ASSERT_EQ(write(peer, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    ASSERT_TRUE(Pump(port, [&] { return received_.size() >= 3; }));
    port.TransmitByte(0xFF);
    EXPECT_TRUE(port.SetBaudDivisor(3));
    port.Flush();
  }
  std::ifstream file(path);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  EXPECT_NE(trace.find("PC<   78 FF 79 "), std::string::npos) << trace;
  EXPECT_NE(trace.find("PC>   FF "), std::string::npos) << trace;
  // Two FF in a row would be the escaped form, so their absence covers both directions.
  EXPECT_EQ(trace.find("FF FF"), std::string::npos) << trace;
  EXPECT_NE(trace.find("---- speed 38400"), std::string::npos) << trace;
}

TEST_F(Rfc2217Test, RefusalIsReported) {
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  const int peer = Accept(port);
  ASSERT_GE(peer, 0);
  // A DONT is an explicit no, and its console line differs from the one for a peer that never
  // answers.
  ASSERT_EQ(write(peer, Text({kIac, kDont, kComPort}).data(), 3), 3);
  ASSERT_TRUE(Pump(port, [&] { return ConsoleShows("refused the COM-PORT-OPTION"); }))
      << console_.output;
}

}  // namespace
}  // namespace torbel::host
