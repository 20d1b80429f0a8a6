// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/telnet_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net_address.h"

namespace torbel::net {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

constexpr uint8_t kAo = 245;  // abort output: a valid command that means nothing on a port

// Frames a COM-PORT-OPTION subnegotiation: IAC SB option, body, IAC SE. The body goes in as given,
// so a caller must double a 0xFF byte itself.
Bytes Sub(std::initializer_list<uint8_t> body) {
  // Built in one go: inserting into a three-byte vector makes g++ 12 at -O3 see an
  // out-of-bounds copy that cannot happen.
  Bytes b;
  // Three bytes before the body and two after it.
  b.reserve(body.size() + 5);
  for (uint8_t byte : {kIac, kSb, kComPort}) b.push_back(byte);
  for (uint8_t byte : body) b.push_back(byte);
  for (uint8_t byte : {kIac, kSe}) b.push_back(byte);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Decoded {
  Bytes data;
  Bytes answer;
};

// Runs one read's worth of input through the decoder. The client keeps its state between calls, so
// a sequence may be split over several.
Decoded Feed(TelnetClient& client, const Bytes& in) {
  Decoded d;
  // Decoding never yields more data than it was given, so the input's size is room enough; the
  // second resize cuts the buffer to the count returned.
  d.data.resize(in.size());
  d.data.resize(client.Decode(in.data(), in.size(), d.data.data(), d.answer));
  return d;
}

// The settings that follow the server's DO COM-PORT-OPTION, in order, at `baud`.
Bytes Settings(uint32_t baud) {
  // The speed travels as four bytes, highest first: 38400 is 0x9600, sent as 00 00 96 00.
  return Cat({Sub({comport::kSetBaudRate, static_cast<uint8_t>(baud >> 24),
                   static_cast<uint8_t>(baud >> 16), static_cast<uint8_t>(baud >> 8),
                   static_cast<uint8_t>(baud)}),
              Sub({comport::kSetDataSize, 8}), Sub({comport::kSetParity, comport::kParityNone}),
              Sub({comport::kSetStopSize, comport::kTwoStopBits}),
              Sub({comport::kSetControl, comport::kNoFlowControl}),
              Sub({comport::kSetControl, comport::kDtrOn}),
              Sub({comport::kSetControl, comport::kRtsOn})});
}

TEST(TelnetClient, OffersComPortBinaryAndNoGoAhead) {
  TelnetClient client;
  Bytes out;
  client.Start(out);
  EXPECT_EQ(out, (Bytes{kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead,
                        kIac, kDo, kBinary, kIac, kDo, kSuppressGoAhead}));
  EXPECT_EQ(client.com_port(), TelnetClient::ComPortState::kAsked);
}

TEST(TelnetClient, AgreementSendsTheWholeLineSetUpAndLaterSpeedsAtOnce) {
  TelnetClient client;
  Bytes out;
  client.Start(out);
  out.clear();
  // Before agreement the speed is only remembered; it comes out as the first of the settings once
  // DO arrives.
  client.SetBaud(38400, out);
  EXPECT_TRUE(out.empty());  // not before the server agrees
  Decoded d = Feed(client, {kIac, kDo, kComPort});
  EXPECT_EQ(client.com_port(), TelnetClient::ComPortState::kAgreed);
  EXPECT_EQ(d.answer, Settings(38400));
  EXPECT_TRUE(d.data.empty());
  out.clear();
  client.SetBaud(19200, out);
  // 19200 is 0x4B00. After agreement a new speed is sent alone, without the rest of the line's
  // set-up.
  EXPECT_EQ(out, Sub({comport::kSetBaudRate, 0, 0, 0x4B, 0x00}));
  d = Feed(client, {kIac, kDo, kComPort});  // said again: no second answer
  EXPECT_TRUE(d.answer.empty());
}

TEST(TelnetClient, DataKeepsEveryByteValueWithDoubledIac) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  Bytes encoded;
  TelnetClient::Escape(all.data(), all.size(), encoded);
  // 256 values plus one: only 0xFF, the IAC value, is doubled.
  ASSERT_EQ(encoded.size(), 257u);
  EXPECT_EQ(encoded[255], kIac);
  EXPECT_EQ(encoded[256], kIac);
  // One client serves all the splits, so each round must also leave the decoder back in its plain
  // data state for the next.
  TelnetClient client;
  // Split at every point: an IAC at the end of one read and its partner at the start of the
  // next still make one data byte.
  for (size_t split = 0; split <= encoded.size(); ++split) {
    Bytes first(encoded.begin(), encoded.begin() + static_cast<long>(split));
    Bytes second(encoded.begin() + static_cast<long>(split), encoded.end());
    Bytes data = Feed(client, first).data;
    const Bytes more = Feed(client, second).data;
    data.insert(data.end(), more.begin(), more.end());
    EXPECT_EQ(data, all) << "split at " << split;
  }
}

TEST(TelnetClient, NegotiationIsAnsweredByOptionKind) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes answer;
  };
  // Something the client had itself asked for needs no reply when the server agrees, and replying
  // could set off an endless exchange. Options it does not want are refused, but a refusal of one
  // that was never on stays unanswered. Switching off one that is on is acknowledged.
  const Case cases[] = {
      {"echo refused", {kIac, kWill, kEcho}, {kIac, kDont, kEcho}},
      {"unknown option refused", {kIac, kWill, 99}, {kIac, kDont, 99}},
      {"unknown request refused", {kIac, kDo, 24}, {kIac, kWont, 24}},
      {"asked binary confirmed silently", {kIac, kWill, kBinary}, {}},
      {"asked go-ahead confirmed silently", {kIac, kDo, kSuppressGoAhead}, {}},
      {"refusal of what was never on", {kIac, kWont, 99}, {}},
      {"binary switched off after on",
       {kIac, kWill, kBinary, kIac, kWont, kBinary},
       {kIac, kDont, kBinary}},
  };
  for (const Case& c : cases) {
    TelnetClient client;
    Bytes offers;
    // The offers must come first: whether a WILL or DO counts as a confirmation depends on what
    // was asked.
    client.Start(offers);
    const Decoded d = Feed(client, c.in);
    EXPECT_EQ(d.answer, c.answer) << c.what;
    EXPECT_TRUE(d.data.empty()) << c.what;
    EXPECT_FALSE(client.TakeMalformed()) << c.what;
  }
}

TEST(TelnetClient, RefusalOfComPortIsKnown) {
  TelnetClient client;
  Bytes out;
  client.Start(out);
  // The x right behind the refusal shows that the three-byte command ends where it should and data
  // resumes.
  const Decoded d = Feed(client, {kIac, kDont, kComPort, 'x'});
  EXPECT_EQ(client.com_port(), TelnetClient::ComPortState::kRefused);
  EXPECT_TRUE(d.answer.empty());
  EXPECT_EQ(d.data, Bytes{'x'});
}

TEST(TelnetClient, ServerAnswersAndNotificationsAreTakenOutOfTheData) {
  TelnetClient client;
  // A letter stands between the commands, so one that swallows a neighbour or leaks a byte changes
  // the data. The two-byte commands NOP and AO are skipped without being flagged as malformed.
  const Bytes in = Cat({{'a'},
                        Sub({101, 0, 0, 0x96, 0x00}),  // SET-BAUDRATE answered: 38400
                        {'b'},
                        Sub({107, 0x30}),  // NOTIFY-MODEMSTATE
                        {kIac, kNop, kIac, kAo, 'c'},
                        Sub({106, kIac, kIac}),  // a value byte 0xFF, doubled
                        {'d'}});
  const Decoded d = Feed(client, in);
  EXPECT_EQ(d.data, (Bytes{'a', 'b', 'c', 'd'}));
  // The value is read from the server's answer, 0x96 * 256 = 38400; this client never called
  // SetBaud.
  EXPECT_EQ(client.confirmed_baud(), 38400u);
  EXPECT_FALSE(client.TakeMalformed());
}

TEST(TelnetClient, GarbageIsFlaggedAndTheLineGoesOn) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes data;
  };
  Bytes endless = {kIac, kSb, kComPort};
  // No IAC SE ever comes. The decoder gives up at its limit, so the first kMaxSubnegotiation bytes
  // are lost and the last 10 come out as data. Without a limit the rest of the session would
  // vanish.
  endless.insert(endless.end(), TelnetClient::kMaxSubnegotiation + 10, 'z');
  // In each case only the broken sequence is dropped. An IAC followed by a plain byte takes that
  // byte with it, and inside a subnegotiation it also ends the subnegotiation.
  const Case cases[] = {
      {"data byte after IAC", {'a', kIac, 'q', 'b'}, {'a', 'b'}},
      {"stray SE", {kIac, kSe, 'b'}, {'b'}},
      {"IAC and a data byte inside a subnegotiation",
       Cat({{kIac, kSb, 44, 1, kIac, 'x'}, {'b'}}),
       {'b'}},
      {"subnegotiation without an end", endless, Bytes(10, 'z')},
  };
  for (const Case& c : cases) {
    TelnetClient client;
    const Decoded d = Feed(client, c.in);
    EXPECT_EQ(d.data, c.data) << c.what;
    EXPECT_TRUE(client.TakeMalformed()) << c.what;
    // Taking the flag clears it, so one fault is reported once.
    EXPECT_FALSE(client.TakeMalformed()) << c.what;
  }
}

// Random bytes from a peer that is not Telnet: the decoder never writes beyond its input's size
// and answers at most byte for byte, besides the settings sent once on agreement.
TEST(TelnetClient, RandomInputIsBounded) {
  // A fixed seed makes a failing round repeat on every run; the arithmetic wraps at 32 bits, which
  // is well defined for unsigned values.
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    TelnetClient client;
    // Lengths run from 1 to 1394 bytes.
    Bytes in(1 + round * 7);
    for (uint8_t& b : in) {
      seed = seed * 1103515245 + 12345;
      // About a quarter of the bytes are forced into 0xF0 to 0xFF, where IAC and the Telnet
      // commands lie. Evenly spread bytes would seldom form a command.
      b = static_cast<uint8_t>((seed >> 16) % 4 == 0 ? 0xF0 + (seed >> 8) % 16 : seed >> 24);
    }
    const Decoded d = Feed(client, in);
    EXPECT_LE(d.data.size(), in.size());
    EXPECT_LE(d.answer.size(), in.size() + Settings(19200).size());
  }
}

TEST(NetAddress, FormsAndTheirErrors) {
  struct Case {
    const char* value;
    NetParse result;
    NetKind kind;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"/dev/ttyS0", NetParse::kNotNetwork, NetKind::kTcp, "", 0},
      {"pty", NetParse::kNotNetwork, NetKind::kTcp, "", 0},
      {"tcp:localhost:4000", NetParse::kValid, NetKind::kTcp, "localhost", 4000},
      {"tcp:[::1]:4000", NetParse::kValid, NetKind::kTcp, "::1", 4000},
      {"rfc2217:10.0.0.5:2217", NetParse::kValid, NetKind::kRfc2217, "10.0.0.5", 2217},
      {"tcp-listen:5000", NetParse::kValid, NetKind::kTcpListen, "127.0.0.1", 5000},
      {"tcp-listen:0.0.0.0:5000", NetParse::kValid, NetKind::kTcpListen, "0.0.0.0", 5000},
      {"tcp-listen:0", NetParse::kValid, NetKind::kTcpListen, "127.0.0.1", 0},
      {"tcp:4000", NetParse::kInvalid, NetKind::kTcp, "", 0},
      {"tcp:host:0", NetParse::kInvalid, NetKind::kTcp, "", 0},
      {"tcp:host:65536", NetParse::kInvalid, NetKind::kTcp, "", 0},
      {"tcp:host:12x", NetParse::kInvalid, NetKind::kTcp, "", 0},
      {"tcp:host:", NetParse::kInvalid, NetKind::kTcp, "", 0},
      {"rfc2217:", NetParse::kInvalid, NetKind::kTcp, "", 0},
      {"tcp:[::1:4000", NetParse::kInvalid, NetKind::kTcp, "", 0},
      {"tcp:::1:4000", NetParse::kInvalid, NetKind::kTcp, "", 0},
  };
  for (const Case& c : cases) {
    NetAddress address;
    std::string error;
    ASSERT_EQ(ParseNetAddress(c.value, address, error), c.result) << c.value;
    // An error text comes with kInvalid only; a device path is no error here.
    EXPECT_EQ(error.empty(), c.result != NetParse::kInvalid) << c.value;
    // For the other results the kind, host and port columns are mere fillers.
    if (c.result != NetParse::kValid) continue;
    EXPECT_EQ(address.kind, c.kind) << c.value;
    EXPECT_EQ(address.host, c.host) << c.value;
    EXPECT_EQ(address.port, c.port) << c.value;
  }
  // Writing an address puts back the brackets that parsing took off.
  EXPECT_EQ(HostPort("::1", 80), "[::1]:80");
  EXPECT_EQ(HostPort("127.0.0.1", 80), "127.0.0.1:80");
}

}  // namespace
}  // namespace torbel::net
