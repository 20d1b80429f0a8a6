// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link.h"
#include "tests/fake/fake_platform.h"

namespace torbel::link {
namespace {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

struct RingTest : ::testing::Test {
  fake::FakePlatform fake;
  options::ServerOptions options;
  ReceiveRing ring{fake.serial};

  void Append(int n) {
    for (int i = 0; i < n; ++i) ring.InterruptAppend(static_cast<uint8_t>(i));
  }
  size_t Sent(char byte) const {
    return std::count(fake.serial.sent.begin(), fake.serial.sent.end(), byte);
  }
};

TEST_F(RingTest, XoffExactlyOnceAtThe2017thUnreadByte) {
  Append(2016);
  EXPECT_EQ(Sent(kXoff), 0u);
  EXPECT_EQ(ring.XoffSent, 0);
  Append(1);
  EXPECT_EQ(fake.serial.sent, std::string(1, kXoff));
  EXPECT_EQ(ring.XoffSent, 1);
  Append(31);
  EXPECT_EQ(ring.Count(), 2048);
  EXPECT_EQ(Sent(kXoff), 1u);
}

TEST_F(RingTest, XonExactlyOnceAtTheTakeThatLeaves1023) {
  Append(2017);
  fake.serial.sent.clear();
  for (int unread = 2017; unread > 1024; --unread) ring.TakeAvailable();
  EXPECT_EQ(ring.Count(), 1024);
  EXPECT_TRUE(fake.serial.sent.empty());
  ring.TakeAvailable();
  EXPECT_EQ(fake.serial.sent, std::string(1, kXon));
  EXPECT_EQ(ring.XoffSent, 0);
  while (ring.Count() > 0) ring.TakeAvailable();
  EXPECT_EQ(Sent(kXon), 1u);
}

// On the line, where the order of receives, takes and writes shows: XOFF is written by the
// append of the 2017th unread byte before any byte behind it is received or any taken, and XON by
// the take that leaves 1023, each in a write of its own.
TEST_F(RingTest, XoffAndXonReachTheLineAtOnceEachInAWriteOfItsOwn) {
  Link link(fake.platform, options);
  fake.serial.TransmitByte(0x06);  // an answer queued before the device's burst
  fake.serial.Arrive(std::string(2100, 'd'));
  ASSERT_EQ(link.RingCount(), 2048);
  const std::vector<std::string> receiving = {"write 06", "receive 2017", "write 13", "receive 31"};
  EXPECT_EQ(fake.serial.line_events, receiving);
  fake.serial.line_events.clear();
  for (int unread = 2048; unread > 1024; --unread) link.ring().TakeAvailable();
  EXPECT_TRUE(fake.serial.line_events.empty());
  link.ring().TakeAvailable();
  EXPECT_EQ(link.ring().Count(), 1023);
  EXPECT_EQ(fake.serial.line_events, std::vector<std::string>{"write 11"});
  EXPECT_EQ(fake.serial.line, "\x06\x13\x11");
}

TEST_F(RingTest, TheInterruptsAppendWritesXoffAtOnce) {
  Append(2016);
  EXPECT_TRUE(fake.serial.line.empty());
  Append(1);
  EXPECT_EQ(fake.serial.line, std::string(1, kXoff));
}

TEST_F(RingTest, FlushKeepsXoffSentAndTheNextTakeSendsXon) {
  Append(2017);
  ring.Flush();
  EXPECT_EQ(ring.Count(), 0);
  EXPECT_EQ(ring.XoffSent, 1);
  fake.serial.sent.clear();
  ring.InterruptAppend('a');
  EXPECT_EQ(ring.TakeAvailable(), 'a');
  EXPECT_EQ(fake.serial.sent, std::string(1, kXon));
}

TEST_F(RingTest, InjectNeverSendsXoff) {
  for (int i = 0; i < 2048; ++i) ring.Inject('k');
  EXPECT_EQ(ring.Count(), 2048);
  EXPECT_TRUE(fake.serial.sent.empty());
  EXPECT_EQ(ring.XoffSent, 0);
  ring.Inject('x');  // full: dropped, the unread bytes stay
  EXPECT_EQ(ring.Count(), 2048);
  EXPECT_EQ(ring.TakeAvailable(), 'k');
}

TEST_F(RingTest, IndicesWrapAndKeepOrder) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1500; ++i) ring.InterruptAppend(static_cast<uint8_t>(i * 7 + round));
    for (int i = 0; i < 1500; ++i) {
      ASSERT_EQ(ring.TakeAvailable(), static_cast<uint8_t>(i * 7 + round));
    }
  }
  EXPECT_EQ(ring.Count(), 0);
}

}  // namespace
}  // namespace torbel::link
