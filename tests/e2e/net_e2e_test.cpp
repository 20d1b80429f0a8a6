// SPDX-License-Identifier: GPL-3.0-or-later
// The built server with COM1 on the network: a device that leaves in the middle of a transfer
// is reported and the server serves the next one, whether it listens or connects; a peer that
// speaks bad Telnet or never answers the COM-PORT-OPTION gets a console line and is served.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "client/device_link.h"
#include "tests/e2e/loopback.h"
#include "tests/e2e/server_process.h"

namespace torbel::e2e {
namespace {

using client::DeviceLink;
using client::DevicePort;
using client::Status;
using Steady = std::chrono::steady_clock;

void MakeFile(const std::string& path, size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The speed query until it is answered: the server may still be busy with what the last device
// left unfinished.
bool Answers(DeviceLink& link, std::chrono::seconds within) {
  const auto deadline = Steady::now() + within;
  while (Steady::now() < deadline) {
    uint8_t digit = 0;
    if (link.QuerySpeed(digit, 1000) == Status::kOk && digit == '3') return true;
  }
  return false;
}

// Starts L of a long file, takes a few bytes of it and leaves.
void LeaveDuringARawStream(DeviceLink& link) {
  ASSERT_EQ(link.Enquire(), Status::kOk);
  ASSERT_EQ(link.SendCommand('L', "LONG.TXT"), Status::kOk);
  uint8_t byte = 0;
  for (int i = 0; i < 16; ++i) ASSERT_EQ(link.ReadByte(byte, 5000), Status::kOk);
}

uint16_t ListenPortShown(const std::string& console) {
  const std::string marker = "tcp-listen:127.0.0.1:";
  const size_t at = console.find(marker);
  return at == std::string::npos
             ? 0
             : static_cast<uint16_t>(std::atoi(console.c_str() + at + marker.size()));
}

TEST(NetE2e, ListeningServerServesTheNextDeviceAfterOneLeftMidTransfer) {
  ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_COM1", "tcp-listen:0"}}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  const uint16_t port = ListenPortShown(server.console());
  ASSERT_NE(port, 0) << server.console();
  MakeFile(server.folder() + "/LONG.TXT", 200000);
  const std::string address = "tcp:127.0.0.1:" + std::to_string(port);
  int error = 0;
  {
    DeviceLink first(DevicePort::Open(address, error));
    LeaveDuringARawStream(first);
  }
  ASSERT_TRUE(server.WaitForConsole("went away")) << server.console();
  EXPECT_TRUE(server.WaitForConsole("waiting for the next connection")) << server.console();
  DeviceLink next(DevicePort::Open(address, error));
  ASSERT_TRUE(Answers(next, std::chrono::seconds(30))) << server.console();
  server.Type("\x1b");
  EXPECT_EQ(server.WaitForExit(), 0);
}

// The raw stream is paced over TCP as on a line: the device's XOFF stops it, XON resumes it,
// and nothing is lost or doubled. How many bytes came after XOFF is recorded, not judged: it
// depends on the machine's scheduling.
TEST(NetE2e, RawStreamOverTcpPausesAtXoff) {
  ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_COM1", "tcp-listen:0"}}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  const uint16_t port = ListenPortShown(server.console());
  std::string data(3000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i % 251 == 0x1A ? 0 : i % 251);
  std::ofstream(server.folder() + "/LONG.BIN", std::ios::binary) << data;
  int error = 0;
  DeviceLink link(DevicePort::Open("tcp:127.0.0.1:" + std::to_string(port), error));
  ASSERT_EQ(link.Enquire(), Status::kOk);
  ASSERT_EQ(link.SendCommand('L', "LONG.BIN"), Status::kOk);
  std::string received;
  client::StreamReport report;
  const client::StreamOptions paused = {.timeout_ms = 10000, .pause_after = 500, .pause_ms = 300};
  ASSERT_EQ(link.ReadStream(received, paused, &report), Status::kOk);
  EXPECT_TRUE(report.paused);
  EXPECT_TRUE(received == data) << "the stream differs from the file";
  ::testing::Test::RecordProperty("bytes_after_xoff", static_cast<int>(report.after_xoff));
  EXPECT_LT(report.after_xoff, data.size() - 500) << "the XOFF did not stop the stream";
}

TEST(NetE2e, ConnectingServerComesBackAfterThePeerLeftMidYmodem) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  ServerProcess server(
      {.args = {"-q"}, .env = {{"TORBEL_COM1", "tcp:127.0.0.1:" + std::to_string(port)}}});
  {
    const int fd = AcceptWithin(listener, 10000);
    ASSERT_GE(fd, 0) << server.console();
    DeviceLink first(DevicePort::Adopt(fd));
    ASSERT_EQ(first.Enquire(), Status::kOk);
    ASSERT_EQ(first.SendBytes("YR"), Status::kOk);
    uint8_t invitation = 0;
    ASSERT_EQ(first.ReadByte(invitation, 10000), Status::kOk);
    EXPECT_EQ(invitation, 'C');
    ASSERT_EQ(first.SendBytes(std::string("\x02\x00\xFF", 3) + std::string(500, 'h')), Status::kOk);
  }
  ASSERT_TRUE(server.WaitForConsole("went away")) << server.console();
  const int fd = AcceptWithin(listener, 10000);
  ASSERT_GE(fd, 0) << server.console();
  EXPECT_TRUE(server.WaitForConsole(" is back")) << server.console();
  DeviceLink next(DevicePort::Adopt(fd));
  // The receiver still waits for the rest of its block; the device that is back stays silent
  // until the server gives the transfer up with its cancel sequence.
  const auto start = Steady::now();
  uint8_t byte = 0;
  while (byte != 0x18 && Steady::now() - start < std::chrono::seconds(120)) {
    if (next.ReadByte(byte, 1000) != Status::kOk) byte = 0;
  }
  EXPECT_EQ(byte, 0x18);
  ASSERT_TRUE(Answers(next, std::chrono::seconds(30))) << server.console();
  uint8_t result = 0;
  EXPECT_EQ(next.QueryTransferResult(result), Status::kOk);
  EXPECT_NE(result, 0);  // the broken transfer failed
  server.Type("\x1b");
  EXPECT_EQ(server.WaitForExit(), 0);
  close(listener);
}

TEST(NetE2e, BadTelnetAndNoNegotiationAreReportedAndTheDeviceIsServed) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  ServerProcess server(
      {.args = {"-q"}, .env = {{"TORBEL_COM1", "rfc2217:127.0.0.1:" + std::to_string(port)}}});
  const int fd = AcceptWithin(listener, 10000);
  ASSERT_GE(fd, 0) << server.console();
  // A raw port that is no serial server: the offers arrive as data, the device's bytes pass.
  DeviceLink peer(DevicePort::Adopt(fd));
  ASSERT_EQ(peer.SendBytes(std::string("\xFF\x01\xFF\xF0", 4)), Status::kOk);
  ASSERT_TRUE(Answers(peer, std::chrono::seconds(10)));
  EXPECT_TRUE(server.WaitForConsole("sent bytes that are not Telnet commands")) << server.console();
  EXPECT_TRUE(server.WaitForConsole("did not answer the COM-PORT-OPTION negotiation"))
      << server.console();
  EXPECT_TRUE(Answers(peer, std::chrono::seconds(10)));
  server.Type("\x1b");
  EXPECT_EQ(server.WaitForExit(), 0);
  close(listener);
}

}  // namespace
}  // namespace torbel::e2e
