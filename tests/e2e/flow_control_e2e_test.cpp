// SPDX-License-Identifier: GPL-3.0-or-later
// The built server's flow control on a pseudo-terminal: a device that honours XOFF and XON
// sends a long raw stream while the server stalls, and every byte is stored.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "client/device_link.h"
#include "tests/e2e/server_process.h"

namespace torbel::e2e {
namespace {

using client::Status;

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
constexpr char kCtrlZ = 0x1A;
constexpr char kEsc[] = "\x1b";

// The device's side of a raw stream on the line's master, honouring the server's XOFF.
class HonouringSender {
 public:
  explicit HonouringSender(int master) : master_(master) {}

  // Writes what the line takes now without waiting; the number of bytes written.
  size_t WriteWhileTaken(const std::string& data) {
    const size_t start = sent_;
    while (sent_ < data.size() && WriteSome(data)) {
    }
    return sent_ - start;
  }
  // Sends the rest, pausing from each XOFF to its XON; false after `limit` without progress.
  bool SendRest(const std::string& data, std::chrono::seconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (sent_ < data.size() || held_) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      ReadFlowControl();
      if (!held_ && sent_ < data.size() && WriteSome(data)) {
        give_up = std::chrono::steady_clock::now() + limit;
        continue;
      }
      pollfd p = {master_, static_cast<short>(POLLIN | (held_ ? 0 : POLLOUT)), 0};
      poll(&p, 1, 100);
    }
    return true;
  }
  int xoffs() const { return xoffs_; }
  int xons() const { return xons_; }

 private:
  bool WriteSome(const std::string& data) {
    const size_t n = std::min<size_t>(256, data.size() - sent_);
    const ssize_t w = write(master_, data.data() + sent_, n);
    if (w <= 0) return false;
    sent_ += static_cast<size_t>(w);
    return true;
  }
  void ReadFlowControl() {
    char bytes[256];
    ssize_t n;
    while ((n = read(master_, bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == kXoff) {
          held_ = true;
          ++xoffs_;
        } else if (bytes[i] == kXon) {
          held_ = false;
          ++xons_;
        }
      }
    }
  }

  int master_;
  size_t sent_ = 0;
  bool held_ = false;
  int xoffs_ = 0;
  int xons_ = 0;
};

std::string StreamBytes(size_t n) {
  std::string data;
  for (size_t i = 0; i < n; ++i) {
    char c = static_cast<char>((i * 131 + i / 251) & 0xFF);
    data.push_back(c == kCtrlZ ? 'z' : c);
  }
  return data;
}

TEST(FlowControlE2e, AStreamSentAcrossAServerStallIsStoredWhole) {
  ServerProcess server({.args = {"-q"}, .env = {}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  ASSERT_EQ(server.device().Enquire(5000), Status::kOk);
  ASSERT_EQ(server.device().SendCommand('S', "BIG.DAT"), Status::kOk);
  const std::string data = StreamBytes(300000);
  HonouringSender device(server.line_master());

  // The server stops taking bytes (a slow disk) while the device fills the line's buffers.
  server.Signal(SIGSTOP);
  EXPECT_GT(device.WriteWhileTaken(data), 2048u);
  server.Signal(SIGCONT);
  ASSERT_TRUE(device.SendRest(data, std::chrono::seconds(20)));
  ASSERT_EQ(write(server.line_master(), &kCtrlZ, 1), 1);

  uint8_t digit = 0;  // answered once the stream is stored
  EXPECT_EQ(server.device().QuerySpeed(digit, 10000), Status::kOk);
  EXPECT_EQ(digit, '3');
  EXPECT_GE(device.xoffs(), 1);
  EXPECT_TRUE(ReadHostFile(server.folder() + "/BIG.DAT") == data);
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

// A device that has asked for a file and then reads nothing: the server fills the line until it
// takes no more. True once the bytes waiting on the line have not grown for a second and a half.
bool WaitUntilTheLineIsFull(int master, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  int last = -1;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < give_up) {
    int waiting = 0;
    if (ioctl(master, FIONREAD, &waiting) != 0) return false;
    if (waiting != last) {
      last = waiting;
      since = std::chrono::steady_clock::now();
    } else if (waiting > 0 &&
               std::chrono::steady_clock::now() - since > std::chrono::milliseconds(1500)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Everything the line carries until it has been quiet for `quiet`.
std::string ReadUntilQuiet(int master, std::chrono::milliseconds quiet) {
  std::string got;
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return got;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

class StuckDeviceE2e : public ::testing::Test {
 protected:
  void AskForTheFile() {
    ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
    std::ofstream(server.folder() + "/BIG.BIN", std::ios::binary) << data;
    ASSERT_EQ(server.device().Enquire(5000), Status::kOk);
    ASSERT_EQ(server.device().SendCommand('L', "BIG.BIN"), Status::kOk);
  }
  ServerProcess server{{.args = {"-q"}, .env = {}}};
  const std::string data = StreamBytes(60000);
};

TEST_F(StuckDeviceE2e, AStreamTheDeviceStopsReadingIsGivenUpAndTheReplySaysItFailed) {
  AskForTheFile();
  // No byte is dropped in its middle: the device, reading again, gets a start of the file, the
  // stream's end and the failure.
  ASSERT_TRUE(server.WaitForConsole("the device does not read", std::chrono::seconds(45)))
      << server.console();
  const std::string got = ReadUntilQuiet(server.line_master(), std::chrono::seconds(2));
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.substr(got.size() - 2), std::string(1, kCtrlZ) + "&");
  const std::string stream = got.substr(0, got.size() - 2);
  EXPECT_LT(stream.size(), data.size());
  EXPECT_TRUE(stream == data.substr(0, stream.size())) << stream.size() << " bytes";
  uint8_t digit = 0;  // and the server serves on
  EXPECT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk);
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST_F(StuckDeviceE2e, ASigtermWhileOutputIsStuckEndsTheServerAtOnce) {
  AskForTheFile();
  ASSERT_TRUE(WaitUntilTheLineIsFull(server.line_master(), std::chrono::seconds(30)));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(std::chrono::seconds(3)), 128 + SIGTERM) << server.console();
}

}  // namespace
}  // namespace torbel::e2e
