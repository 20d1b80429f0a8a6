// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "link/link.h"
#include "tests/fake/fake_platform.h"

namespace torbel::link {
namespace {

// Counts the passes of a wait; in loopback mode injects what is typed, as the key poll does.
struct CountingPoller : KeyPoller {
  explicit CountingPoller(fake::FakePlatform& f, Link& l) : fake(f), link(l) {}
  void PollConsoleKeys() override {
    ++polls;
    // At most one key goes in per pass. RingInject puts it in the receive ring, where the read
    // that is still waiting finds it.
    if (fake.console.KeyWaiting()) link.RingInject(fake.console.ReadKey());
  }
  fake::FakePlatform& fake;
  Link& link;
  int polls = 0;
};

// Members are built in this order: the link takes the fake platform and the options, and the
// poller takes the link. Tests change options.Loopback and ReceiveTimeout after construction and
// expect the next call to obey.
struct ByteIoTest : ::testing::Test {
  fake::FakePlatform fake;
  options::ServerOptions options;
  Link link{fake.platform, options};
  CountingPoller poller{fake, link};
  void SetUp() override { link.SetKeyPoller(&poller); }
};

TEST_F(ByteIoTest, ReadByteReturnsEveryByteValueWithTheFlagClear) {
  // The length is given because the last byte is NUL, where a plain C string would end. 0x13 and
  // 0x11, the ring's own XOFF and XON, must come through as data.
  fake.serial.Arrive(std::string("\x1a\x13\x11\xff\x00", 5));
  for (uint16_t expected : {0x1A, 0x13, 0x11, 0xFF, 0x00}) {
    // Starting from true makes the check below fail unless ReadByte clears the flag itself.
    bool timed_out = true;
    EXPECT_EQ(link.ReadByte(timed_out), expected);
    EXPECT_FALSE(timed_out);
  }
}

TEST_F(ByteIoTest, ReadByteTimesOutAfterReceiveTimeoutTicksWithoutSpinning) {
  fake.clock.Set(fake::AtTick(100));
  bool timed_out = false;
  EXPECT_EQ(link.ReadByte(timed_out), Link::kTimedOut);
  EXPECT_TRUE(timed_out);
  // 18 ticks after the start at 100: this test leaves ReceiveTimeout at its default.
  EXPECT_EQ(platform::TicksAt(fake.clock.NowNs()), 118u);
  EXPECT_EQ(fake.clock.empty_waits, 0u);
  EXPECT_LE(poller.polls, 3);  // one wait, not a busy loop
}

TEST_F(ByteIoTest, ReadByteWithTimeoutZeroGivesUpAtTheFirstPass) {
  link.ReceiveTimeout = 0;
  bool timed_out = false;
  EXPECT_EQ(link.ReadByte(timed_out), Link::kTimedOut);
  EXPECT_TRUE(timed_out);
  // The fake clock has not moved, so the read gave up without waiting.
  EXPECT_EQ(fake.clock.NowNs(), 0u);
}

TEST_F(ByteIoTest, AByteArrivingAfterATimeOutIsReturnedByTheNextRead) {
  link.ReceiveTimeout = 5;
  fake.serial.ArriveAt(fake::AtTick(7), "A");
  bool timed_out = false;
  // This read gives up at tick 5. The next one waits from there to tick 10, so the byte due at
  // tick 7 falls inside it.
  EXPECT_EQ(link.ReadByte(timed_out), Link::kTimedOut);
  EXPECT_EQ(link.ReadByte(timed_out), 'A');
  EXPECT_FALSE(timed_out);
}

TEST_F(ByteIoTest, AWaitingByteIsReturnedAtOnceWhateverTheDeadline) {
  link.ReceiveTimeout = 0;
  fake.serial.Arrive("Z");
  bool timed_out = true;
  // With a timeout of 0 this only works if the ring is looked at before the deadline.
  EXPECT_EQ(link.ReadByte(timed_out), 'Z');
  EXPECT_FALSE(timed_out);
}

TEST_F(ByteIoTest, LoopbackKeyTypedDuringTheWaitIsReturnedBySameRead) {
  options.Loopback = 1;
  fake.console.TypeAt(fake::AtTick(3), "k");
  EXPECT_EQ(link.ReadByte(), 'k');
}

TEST_F(ByteIoTest, RingTakeWaitsForTheNextByteWithoutPollingKeys) {
  fake.serial.ArriveAt(5 * fake::kMs, "q");
  EXPECT_EQ(link.RingTake(), 'q');
  EXPECT_EQ(poller.polls, 0);
  EXPECT_EQ(fake.clock.NowNs(), 5 * fake::kMs);
}

struct ArgumentCase {
  const char* name;
  std::string sent;
  std::string expected;
  bool cut = false;  // bytes after the first 80 were dropped
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.name;
}

class ArgumentLineTest : public ByteIoTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentLineTest, StoresUpToEightyUpperCasedBytes) {
  fake.serial.Arrive(GetParam().sent);
  fake.serial.Arrive("\x05");  // what comes after the CR stays unread
  char buffer[81];
  // With no NUL left in the buffer, the comparison below relies on ReadArgumentLine writing the
  // terminator.
  std::memset(buffer, '@', sizeof buffer);
  // Starts as the opposite of the expected value, so the call has to write it in both outcomes.
  bool cut = !GetParam().cut;
  link.ReadArgumentLine(buffer, 80, cut);
  EXPECT_EQ(std::string(buffer), GetParam().expected);
  EXPECT_EQ(cut, GetParam().cut);
  // For an overlong line this also shows that the dropped bytes were consumed up to and including
  // the CR.
  EXPECT_EQ(link.ReadByte(), 0x05);
}

// The lengths 80, 81 and 85 sit on and around the limit. Upper-casing touches ASCII letters only:
// in HighBytesKept just the z changes. NulEndsTheString stores the bytes after the NUL too, or
// drops them; the comparison as a C string cannot tell.
INSTANTIATE_TEST_SUITE_P(
    Lines, ArgumentLineTest,
    ::testing::Values(
        ArgumentCase{"LowerCase", "abc\r", "ABC"}, ArgumentCase{"LoneCr", "\r", ""},
        ArgumentCase{"EightyFiveBytes", std::string(85, 'x') + "\r", std::string(80, 'X'), true},
        ArgumentCase{"EightyOneBytes", std::string(81, 'x') + "\r", std::string(80, 'X'), true},
        ArgumentCase{"EightyBytes", std::string(80, 'x') + "\r", std::string(80, 'X')},
        ArgumentCase{"LineFeedIsData", "a\nb\r", "A\nB"},
        ArgumentCase{"HighBytesKept", "\xe4z{\x7f\r", "\xe4Z{\x7f"},
        ArgumentCase{"NulEndsTheString", std::string("ab\0cd\r", 6), "AB"},
        ArgumentCase{"PathPattern", "c:\\notes\\*.txt\r", "C:\\NOTES\\*.TXT"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST_F(ByteIoTest, AnEnqBeforeTheCrGivesUpTheLine) {
  fake.serial.Arrive("notes.txt\x05H");
  char buffer[81];
  EXPECT_EQ(link.ReadArgumentLine(buffer, 80), nullptr);
  EXPECT_STREQ(buffer, "");
  // The ENQ itself is consumed and the byte behind it is not.
  EXPECT_EQ(link.ReadByte(), 'H');
}

TEST_F(ByteIoTest, ReadArgumentLineIgnoresTimeOuts) {
  link.ReceiveTimeout = 2;
  // With a limit of 2 ticks many time-outs pass before tick 50, and the line must survive them
  // all.
  fake.serial.ArriveAt(fake::AtTick(50), "x\r");
  char buffer[81];
  EXPECT_STREQ(link.ReadArgumentLine(buffer, 80), "X");
}

TEST_F(ByteIoTest, EightyFirstByteLandsOnTheTerminatorSlotOnly) {
  fake.serial.Arrive(std::string(90, 'y') + "\r");
  // Slots 0 to 79 hold text, slot 80 the terminator, and slot 81 is a guard the call must not
  // touch.
  char buffer[82];
  buffer[81] = '#';
  link.ReadArgumentLine(buffer, 80);
  EXPECT_EQ(buffer[80], '\0');
  EXPECT_EQ(buffer[81], '#');
}

// A byte below 0x20 is shown as a caret and the character 0x40 above it: 0x05 becomes ^E (0x45),
// 0x1B becomes ^[ (0x5B). Others, 0x7F included, are shown as they are.
struct EchoCase {
  uint8_t byte;
  std::string shown;
};

TEST_F(ByteIoTest, LoopbackEchoShowsControlBytesWithCaret) {
  const EchoCase cases[] = {{0x05, "^E"}, {0x06, "^F"}, {0x1A, "^Z"},   {0x1B, "^["},
                            {0x00, "^@"}, {'3', "3"},   {0x7F, "\x7f"}, {0xE9, "\xe9"}};
  options.Loopback = 1;
  for (const EchoCase& c : cases) {
    fake.console.output.clear();
    fake.serial.sent.clear();
    link.SendByte(c.byte);
    EXPECT_EQ(fake.console.output, c.shown);
    // The caret form is for the console only; the line gets the raw byte. The count-and-char
    // constructor keeps the NUL of the 0x00 case.
    EXPECT_EQ(fake.serial.sent, std::string(1, static_cast<char>(c.byte)));
  }
}

TEST_F(ByteIoTest, SendBytesSendsAndEchoesLikeSendByte) {
  const uint8_t block[] = {0x02, 0x01, 0xFE, 'a', 0x1A};
  link.SendBytes(block, sizeof block);
  // The literal is split because a is a hex digit: joined, it would be read as part of the \xfe
  // escape.
  EXPECT_EQ(fake.serial.sent, std::string("\x02\x01\xfe"
                                          "a\x1a"));
  EXPECT_TRUE(fake.console.output.empty());
  options.Loopback = 1;
  link.SendBytes(block, sizeof block);
  EXPECT_EQ(fake.console.output,
            "^B^A\xfe"
            "a^Z");
}

TEST_F(ByteIoTest, NoEchoOutsideLoopback) {
  link.SendByte(0x06);
  EXPECT_TRUE(fake.console.output.empty());
  EXPECT_EQ(fake.serial.sent, "\x06");
}

TEST_F(ByteIoTest, FullRingLeavesFurtherBytesWithTheSystem) {
  fake.serial.Arrive(std::string(3000, 'd'));
  EXPECT_EQ(link.RingCount(), 2048);
  // 3000 arrived less the 2048 the ring holds. The one XOFF went out at the 2017th unread byte.
  EXPECT_EQ(fake.serial.Pending(), 952u);
  EXPECT_EQ(fake.serial.sent, "\x13");
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(link.ReadByte(), 'd');
  EXPECT_EQ(fake.serial.sent, "\x13\x11");
}

TEST_F(ByteIoTest, BytesFromThePortWrapAroundTheRingInOrder) {
  // Moves the ring's indices on to 1500 without reaching the XOFF mark, so the next 2048 bytes
  // fill the last 548 slots and then go on from slot 0.
  fake.serial.Arrive(std::string(1500, 'a'));
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(link.ReadByte(), 'a');
  std::string stream;
  // 251 does not divide 2048, so a byte read from one whole ring too far has a different value and
  // shows up.
  for (int i = 0; i < 2100; ++i) stream.push_back(static_cast<char>(i % 251));
  fake.serial.Arrive(stream);
  EXPECT_EQ(link.RingCount(), 2048);  // wrapped at slot 2048, filled to the last free slot
  EXPECT_EQ(fake.serial.sent, "\x13");
  for (int i = 0; i < 2100; ++i) ASSERT_EQ(link.ReadByte(), static_cast<uint8_t>(i % 251)) << i;
  EXPECT_EQ(fake.serial.sent, "\x13\x11");
}

}  // namespace
}  // namespace torbel::link
