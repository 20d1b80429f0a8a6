// SPDX-License-Identifier: GPL-3.0-or-later
// The device's YMODEM sender and receiver against a scripted PC on the master side of a
// pseudo-terminal: what they do with stale and repeated answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/block_framer.h"
#include "client/ymodem_header.h"
#include "client/ymodem_receiver.h"
#include "client/ymodem_sender.h"
#include "tests/e2e/pty_master.h"

namespace torbel::client::ymodem {
namespace {

// One step of the scripted PC: read `read` bytes (at most 5 s), then write `reply`.
struct PcStep {
  size_t read;
  std::string reply;
};

class YmodemLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string slave;
    master_ = e2e::OpenPtyMaster(slave);
    ASSERT_GE(master_, 0);
    int error = 0;
    auto port = DevicePort::Open(slave, error);
    ASSERT_NE(port, nullptr) << error;
    link_ = std::make_unique<DeviceLink>(std::move(port));
  }
  void TearDown() override {
    link_.reset();
    close(master_);
  }
  // Runs the script in a child process; Reads() gives back what it read at each step.
  void StartPc(std::vector<PcStep> steps) {
    ASSERT_EQ(pipe(report_), 0);
    pc_ = fork();
    if (pc_ != 0) {
      close(report_[1]);
      return;
    }
    close(report_[0]);
    for (const PcStep& step : steps) {
      std::string got;
      for (int i = 0; i < 5000 && got.size() < step.read; ++i) {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char buffer[2048];
        const ssize_t r = read(master_, buffer, std::min(sizeof buffer, step.read - got.size()));
        if (r > 0) got.append(buffer, static_cast<size_t>(r));
      }
      const uint32_t n = static_cast<uint32_t>(got.size());
      if (write(report_[1], &n, sizeof n) != sizeof n) _exit(1);
      if (write(report_[1], got.data(), n) != static_cast<ssize_t>(n)) _exit(1);
      if (write(master_, step.reply.data(), step.reply.size()) !=
          static_cast<ssize_t>(step.reply.size())) {
        _exit(1);
      }
    }
    _exit(0);
  }
  std::vector<std::string> Reads() {
    std::vector<std::string> reads;
    uint32_t n = 0;
    while (read(report_[0], &n, sizeof n) == sizeof n) {
      std::string got(n, '\0');
      size_t at = 0;
      while (at < n) {
        const ssize_t r = read(report_[0], got.data() + at, n - at);
        if (r <= 0) break;
        at += static_cast<size_t>(r);
      }
      reads.push_back(got);
    }
    close(report_[0]);
    int raw = 0;
    waitpid(pc_, &raw, 0);
    return reads;
  }

  int master_ = -1;
  int report_[2] = {-1, -1};
  pid_t pc_ = -1;
  std::unique_ptr<DeviceLink> link_;
};

const std::string kAck(1, control::kAck), kNak(1, control::kNak);

// The PC's ACK for block 1 arrives twice: the second is no answer to block 2, whose NAK then
// gets block 2 again.
TEST_F(YmodemLineTest, YputTakesADoubledAckForNoAnswerToTheNextBlock) {
  std::string data(2048, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::string block2 = FrameBlock(2, data.substr(1024), kLongBlock, Check::kCrc16);
  StartPc({{0, "C"},
           {133, kAck + "C"},
           {1029, kAck + kAck},
           {1029, kNak},
           {1029, kAck},
           {1, kAck + "C"},
           {133, kAck}});
  Progress progress(false);
  const TransferOutcome outcome =
      SendBatch(*link_, {{"A.BIN", data, 1592224496}}, progress, {.ack_ms = 2000});
  const std::vector<std::string> reads = Reads();
  EXPECT_EQ(outcome.end, TransferEnd::kDone) << outcome.message;
  ASSERT_EQ(reads.size(), 7u);
  EXPECT_EQ(reads[3], block2);
  EXPECT_EQ(reads[4], block2) << "block 2 again after its NAK";
  EXPECT_EQ(reads[5], std::string(1, control::kEot));
}

// A damaged block whose noise holds something like the start of another: yget lets it all go
// by and answers once, so that its answers stay in step with the PC's blocks.
TEST_F(YmodemLineTest, YgetAnswersADamagedBlockWithOneNak) {
  char folder_template[] = "/tmp/torbel-yget-XXXXXX";
  const std::string folder = mkdtemp(folder_template);
  const std::string data(1024, 'd');
  const std::string header = FrameBlock(0, *BuildHeader({"A.BIN", data.size(), std::nullopt}),
                                        kShortBlock, Check::kCrc16, 0);
  std::string damaged = FrameBlock(1, data, kLongBlock, Check::kCrc16);
  damaged[500] ^= 0x10;
  const std::string noise = "\x01" + std::string(131, 'z');
  StartPc({{1, header},
           {2, damaged + noise},
           {1, FrameBlock(1, data, kLongBlock, Check::kCrc16)},
           {1, std::string(1, control::kEot)},
           {2, FrameBlock(0, *BuildHeader({}), kShortBlock, Check::kCrc16, 0)},
           {1, ""}});
  Progress progress(false);
  const TransferOutcome outcome =
      ReceiveBatch(*link_, {.dir = folder}, progress, {.request_ms = 2000, .block_ms = 2000});
  const std::vector<std::string> reads = Reads();
  EXPECT_EQ(outcome.end, TransferEnd::kDone) << outcome.message;
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(reads[2], kNak);
  EXPECT_EQ(reads[3], kAck) << "the good block's ACK, not a second NAK";
  std::remove((folder + "/A.BIN").c_str());
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace torbel::client::ymodem
