// SPDX-License-Identifier: GPL-3.0-or-later
// The driver against a scripted server on the master side of a pseudo-terminal.
#include "client/device_link.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "client/interrupt.h"
#include "tests/e2e/pty_master.h"

namespace torbel::client {
namespace {

class DeviceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = e2e::OpenPtyMaster(slave_);
    ASSERT_GE(master_, 0);
    int error = 0;
    auto port = DevicePort::Open(slave_, error);
    ASSERT_NE(port, nullptr) << error;
    link_ = std::make_unique<DeviceLink>(std::move(port));
  }
  void TearDown() override {
    link_.reset();
    close(master_);
  }
  // What the device sent, waiting up to 2 s for `n` bytes.
  std::string ServerReads(size_t n) {
    std::string got;
    for (int i = 0; i < 2000 && got.size() < n; ++i) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 1) <= 0) continue;
      char buffer[256];
      const ssize_t r = read(master_, buffer, std::min(sizeof buffer, n - got.size()));
      if (r > 0) got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  void ServerSends(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1;
  std::string slave_;
  std::unique_ptr<DeviceLink> link_;
};

TEST_F(DeviceLinkTest, PortIsRaw19200Baud8N2AndSwitchesTo38400) {
  termios t;
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(link_->SetBaud(38400), Status::kOk);
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(link_->SetBaud(12345), Status::kBadArgument);
}

// A scripted server in a child process: reads `n` bytes, then sends `reply`.
pid_t AnswerAfter(int master, size_t n, std::string reply) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  size_t got = 0;
  for (int i = 0; i < 5000 && got < n; ++i) {
    pollfd p = {master, POLLIN, 0};
    char buffer[64];
    if (poll(&p, 1, 1) > 0) {
      const ssize_t r = read(master, buffer, std::min(sizeof buffer, n - got));
      if (r > 0) got += static_cast<size_t>(r);
    }
  }
  const bool sent = write(master, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
  _exit(sent ? 0 : 1);
}

int Reaped(pid_t pid) {
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// What an interrupted exchange left on the line is not the reply to the next request: an ACK
// among it is not taken for the answer to ENQ.
TEST_F(DeviceLinkTest, EnquireDiscardsStaleBytesFirst) {
  ServerSends("C:\\zz\x06");
  EXPECT_EQ(link_->Enquire(300), Status::kNoAck);
  EXPECT_EQ(ServerReads(1), "\x05");
  ServerSends("\x06#\x1A");
  size_t dropped = 0;
  EXPECT_EQ(link_->DiscardStale(50, 1000, &dropped), Status::kOk);
  EXPECT_EQ(dropped, 3u);
  ServerSends("stale");
  const pid_t server = AnswerAfter(master_, 1, "junk\x06");
  EXPECT_EQ(link_->Enquire(2000), Status::kOk);
  EXPECT_EQ(Reaped(server), 0);
}

TEST_F(DeviceLinkTest, EnquireWithoutAnswerIsNoAck) {
  EXPECT_EQ(link_->Enquire(50), Status::kNoAck);
  EXPECT_STREQ(StatusText(Status::kNoAck), "no ACK from the server");
}

TEST_F(DeviceLinkTest, CommandIsLetterArgumentAndCr) {
  EXPECT_EQ(link_->SendCommand('L', "NOTES.TXT"), Status::kOk);
  EXPECT_EQ(link_->SendLetter('c'), Status::kOk);
  EXPECT_EQ(ServerReads(12), "LNOTES.TXT\rc");
}

TEST_F(DeviceLinkTest, ResultIsAByteOrSilence) {
  std::optional<uint8_t> result;
  EXPECT_EQ(link_->ReadResult(result, 50), Status::kOk);
  EXPECT_FALSE(result.has_value());
  ServerSends("#");
  EXPECT_EQ(link_->ReadResult(result, 2000), Status::kOk);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, '#');
}

TEST_F(DeviceLinkTest, ReadByteTimesOut) {
  uint8_t b = 0;
  EXPECT_EQ(link_->ReadByte(b, 20), Status::kTimedOut);
  ServerSends("ab");
  EXPECT_EQ(link_->ReadByte(b, 2000), Status::kOk);
  EXPECT_EQ(b, 'a');
  EXPECT_EQ(link_->ReadByte(b, 2000), Status::kOk);
  EXPECT_EQ(b, 'b');
}

// After a drop has found the line empty the next read waits before it reads: what was dropped
// stays gone, the answer to the next write is read when it comes, a byte that came meanwhile is
// read at once, and a wait with nothing coming still ends at its time-out.
TEST_F(DeviceLinkTest, AfterADropTheNextReadWaitsForTheAnswer) {
  ServerSends("\x06\x06");
  usleep(20000);
  link_->DropReceived();
  uint8_t b = 0;
  EXPECT_EQ(link_->ReadByte(b, 20), Status::kTimedOut);
  const pid_t server = AnswerAfter(master_, 1, "\x06");
  EXPECT_EQ(link_->SendBytes("x"), Status::kOk);
  EXPECT_EQ(link_->ReadByte(b, 2000), Status::kOk);
  EXPECT_EQ(b, 0x06);
  EXPECT_EQ(Reaped(server), 0);
  link_->DropReceived();
  ServerSends("C");
  usleep(20000);
  EXPECT_EQ(link_->ReadByte(b, 2000), Status::kOk);
  EXPECT_EQ(b, 'C');
  link_->DropReceived();
  EXPECT_EQ(link_->ReadByte(b, 30), Status::kTimedOut);
  EXPECT_EQ(link_->ReadByte(b, 0), Status::kTimedOut);
}

TEST_F(DeviceLinkTest, StreamEndsAtCtrlZAndLeavesWhatFollows) {
  ServerSends(std::string("line 1\r\nline 2\r\n\x1A#", 18));
  std::string data;
  EXPECT_EQ(link_->ReadStream(data, StreamOptions{}), Status::kOk);
  EXPECT_EQ(data, "line 1\r\nline 2\r\n");
  std::optional<uint8_t> result;
  EXPECT_EQ(link_->ReadResult(result, 2000), Status::kOk);
  EXPECT_EQ(result, std::optional<uint8_t>('#'));
}

TEST_F(DeviceLinkTest, StreamPauseSendsXoffThenXon) {
  StreamOptions options;
  options.pause_after = 4;
  options.pause_ms = 2000;
  std::string data;
  StreamReport report;
  // Six bytes were in flight when the device sent XOFF; the stream's end resumes the line.
  ServerSends("0123456789\x1A");
  EXPECT_EQ(link_->ReadStream(data, options, &report), Status::kOk);
  EXPECT_EQ(data, "0123456789");
  EXPECT_TRUE(report.paused);
  EXPECT_EQ(report.after_xoff, 6u);
  EXPECT_EQ(ServerReads(2), "\x13\x11");
}

TEST_F(DeviceLinkTest, StreamResumesAfterThePause) {
  StreamOptions options;
  options.pause_after = 2;
  options.pause_ms = 20;
  options.timeout_ms = 100;
  std::string data;
  StreamReport report;
  ServerSends("ab");
  EXPECT_EQ(link_->ReadStream(data, options, &report), Status::kTimedOut);  // still no Ctrl-Z
  EXPECT_EQ(ServerReads(2), "\x13\x11");
}

TEST_F(DeviceLinkTest, StreamTimesOutWithoutCtrlZ) {
  ServerSends("abc");
  std::string data;
  StreamOptions options;
  options.timeout_ms = 30;
  EXPECT_EQ(link_->ReadStream(data, options), Status::kTimedOut);
  EXPECT_EQ(data, "abc");
}

TEST_F(DeviceLinkTest, SendStreamEndsWithCtrlZAndRefusesOneInside) {
  EXPECT_EQ(link_->SendStream("hello"), Status::kOk);
  EXPECT_EQ(ServerReads(6), "hello\x1A");
  EXPECT_EQ(link_->SendStream(std::string("a\x1A"
                                          "b",
                                          3)),
            Status::kBadArgument);
}

TEST_F(DeviceLinkTest, TransferResultIsAskedWithYE) {
  const pid_t server = AnswerAfter(master_, 1, std::string("\x06\x00", 2));
  uint8_t result = 0xFF;
  EXPECT_EQ(link_->QueryTransferResult(result, 2000), Status::kOk);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Reaped(server), 0);
  EXPECT_EQ(ServerReads(2), "YE");
}

// A Ctrl-C that came before a wait ends it at once instead of being lost until its time-out;
// once acknowledged, clean-up can wait on the line again, and a second Ctrl-C ends that too.
TEST_F(DeviceLinkTest, InterruptEndsTheWaitItCameBefore) {
  InstallSignalHandlers();
  ClearInterrupt();
  raise(SIGINT);
  EXPECT_TRUE(InterruptPending());
  EXPECT_EQ(WaitReady(nullptr, 0, -1), -1);
  EXPECT_EQ(errno, EINTR);
  uint8_t b = 0;
  EXPECT_EQ(link_->ReadByte(b, 60000), Status::kInterrupted);
  AcknowledgeInterrupt();
  EXPECT_EQ(link_->ReadByte(b, 20), Status::kTimedOut);
  raise(SIGTERM);
  EXPECT_EQ(link_->SendBytes("x"), Status::kInterrupted);
  EXPECT_EQ(ExitOfSignal(InterruptSignal()), 130);  // the first signal counts
  ClearInterrupt();
  EXPECT_FALSE(InterruptPending());
  EXPECT_EQ(InterruptSignal(), 0);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

// A signal that comes while the client sleeps in a wait ends that wait at once, a read and a
// sleep alike; once acknowledged, it leaves nothing that would end the next wait early.
TEST_F(DeviceLinkTest, InterruptEndsTheWaitItCameDuring) {
  InstallSignalHandlers();
  ClearInterrupt();
  for (int round = 0; round < 3; ++round) {
    const pid_t sender = fork();
    if (sender == 0) {
      usleep(50000);
      kill(getppid(), round == 1 ? SIGTERM : SIGINT);
      _exit(0);
    }
    uint8_t b = 0;
    if (round == 2) {
      EXPECT_FALSE(SleepMs(60000));
    } else {
      EXPECT_EQ(link_->ReadByte(b, 60000), Status::kInterrupted);
    }
    EXPECT_EQ(Reaped(sender), 0);
    AcknowledgeInterrupt();
    EXPECT_EQ(link_->ReadByte(b, 30), Status::kTimedOut) << round;
    EXPECT_TRUE(SleepMs(10)) << round;
  }
  ClearInterrupt();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

TEST_F(DeviceLinkTest, SettingsAreGivenBackWhenThePortGoes) {
  link_.reset();
  termios t;
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  EXPECT_NE(t.c_lflag & ICANON, 0u);  // a new pty starts in canonical mode
}

}  // namespace
}  // namespace torbel::client
