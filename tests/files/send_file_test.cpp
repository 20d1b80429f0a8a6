// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "files/files.h"
#include "tests/files/files_fixture.h"

namespace torbel::files {
namespace {

// Runs SendFile against a fake serial line, clock, console and speaker, and checks the bytes sent,
// the messages printed and the tones sounded. Where the device or the keyboard must act in
// mid-stream, a test sets on_transmit, which is called during the send and picks its moment by the
// count of bytes already sent. Later events are scheduled on the fake clock, so a minute's pause
// takes no real minute. A stream closes with Ctrl-Z, and a reply character after that reports a
// failure.
constexpr char kXoff = 0x13;
constexpr char kXon = 0x11;
constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;
constexpr uint64_t kLater = 50 * fake::kMs;

class SendFileTest : public FilesTest {
 protected:
  // The device sends XOFF right after it has received `count` bytes, then `after` a little later.
  void DeviceHoldsAfter(size_t count, std::string after) {
    // The callback runs after this method has returned, so count and after are captured by value.
    // The byte just sent is already counted in sent, and the equality makes the XOFF go out once.
    fake.serial.on_transmit = [this, count, after](uint8_t) {
      if (fake.serial.sent.size() != count) return;
      fake.serial.Arrive(std::string(1, kXoff));
      if (!after.empty()) fake.serial.ArriveAt(fake.clock.NowNs() + kLater, after);
    };
  }
};

std::string Numbered(size_t n) {
  // The letters run from A to Z and start over, so Numbered(28) ends in "ZAB". A shorter result is
  // a prefix of a longer one, which lets tests check a cut stream against Numbered(Sent().size() -
  // 1).
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + i % 26));
  return text;
}

TEST_F(SendFileTest, AMissingFileGetsOnlyHashAfterMessage19) {
  context.options.Verbose = 1;
  SendFile(context, "NOSUCH.TXT");
  EXPECT_EQ(Sent(), "#");
  EXPECT_EQ(Console(), "Opening NOSUCH.TXT\nFailed with #: no such file.\n");
}

TEST_F(SendFileTest, TheDevicesNameIsShownInCaretNotation) {
  context.options.Verbose = 1;
  // Caret notation adds 0x40 to a control code: 0x1B becomes '[' (0x5B) and 0x07 becomes 'G'
  // (0x47).
  SendFile(context, "A\x1b]0;PWNED\x07");
  EXPECT_EQ(Console(), "Opening A^[]0;PWNED^G\nFailed with #: no such file.\n");
}

TEST_F(SendFileTest, AnEmptyFileGivesOnlyCtrlZ) {
  Put("EMPTY.TXT", "");
  context.options.Verbose = 1;
  SendFile(context, "EMPTY.TXT");
  EXPECT_EQ(Sent(), "\x1A");
  EXPECT_EQ(Console(), "Opening EMPTY.TXT\nClosing EMPTY.TXT\n");
  EXPECT_EQ(TonesOf(1000), 1u);
}

TEST_F(SendFileTest, ACtrlZInTheFileEndsTheStream) {
  // The literal is split because a hex escape takes in every hex digit after it, here E and F. The
  // length 9 is four letters, the Ctrl-Z and four more letters.
  Put("FIVE.BIN", std::string("ABCD\x1A"
                              "EFGH",
                              9));
  SendFile(context, "FIVE.BIN");
  EXPECT_EQ(Sent(), "ABCD\x1A");
}

TEST_F(SendFileTest, AReadErrorEndsTheStreamAsTheEndOfTheFileDoes) {
  Put("DATA.TXT", "abc");
  dos.Fail(torbel::testing::DosCall::kFileRead, EIO);
  SendFile(context, "DATA.TXT");
  EXPECT_EQ(Sent(), "\x1A&");  // the disk error is the reply
}

TEST_F(SendFileTest, EveryOtherByteValueIsSentAsItIsWhilePaced) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // Ctrl-Z is left out because it would end the stream. XON and XOFF stay in: inside a file they
    // are plain data.
    if (b != kCtrlZ) all.push_back(static_cast<char>(b));
  }
  Put("SUB/ALL.BIN", all);
  SendFile(context, "SUB\\ALL.BIN");
  EXPECT_EQ(Sent(), all + kCtrlZ);
  // The log and the final flag together show pacing switched on after the port is opened and off
  // again by the time SendFile returns.
  EXPECT_EQ(fake.log.front(), "open 0");
  EXPECT_EQ(fake.log[1], "paced 1");
  EXPECT_FALSE(fake.serial.paced);
}

TEST_F(SendFileTest, XoffThenXonResumesWithTheNextByte) {
  const std::string content = Numbered(40);
  Put("DATA.TXT", content);
  DeviceHoldsAfter(10, std::string(1, kXon));
  SendFile(context, "DATA.TXT");
  EXPECT_EQ(Sent(), content + kCtrlZ);
  // The XOFF came with the tenth byte: nothing more goes out until the XON.
  EXPECT_GE(fake.serial.sent_at[10], fake.serial.sent_at[9] + kLater);
  EXPECT_EQ(fake.clock.empty_waits, 0u);
}

TEST_F(SendFileTest, StrayBytesDuringAPauseAreDroppedAndMessage15PrintedOnce) {
  const std::string content = Numbered(30);
  Put("DATA.TXT", content);
  context.options.Verbose = 1;
  DeviceHoldsAfter(5, std::string("xy") + kXon);
  SendFile(context, "DATA.TXT");
  EXPECT_EQ(Sent(), content + kCtrlZ);
  EXPECT_EQ(Console(), "Opening DATA.TXT\nXOFF received.\nClosing DATA.TXT\n");
  // The strays must not stay in the ring, where the command loop would later read them as input.
  EXPECT_EQ(context.link.RingCount(), 0u);
}

TEST_F(SendFileTest, XoffThenCtrlZFromTheDeviceAbandonsWithCtrlZAndSuccess) {
  Put("DATA.TXT", Numbered(30));
  DeviceHoldsAfter(7, std::string(1, kCtrlZ));
  SendFile(context, "DATA.TXT");
  // Seven bytes are out when the XOFF arrives, so the total is 8 with the closing Ctrl-Z, or 9 if
  // one more byte slipped out. No reply follows the Ctrl-Z, which is how success looks.
  ASSERT_GE(Sent().size(), 8u);
  EXPECT_LE(Sent().size(), 9u);  // at most one more byte before the XOFF is seen
  EXPECT_EQ(Sent(), Numbered(Sent().size() - 1) + kCtrlZ);
  EXPECT_EQ(TonesOf(1000), 1u);
}

TEST_F(SendFileTest, XoffThenEscAtTheKeyboardAbandonsButTheProgramGoesOn) {
  Put("DATA.TXT", Numbered(30));
  fake.serial.on_transmit = [this](uint8_t) {
    if (fake.serial.sent.size() != 4) return;
    fake.serial.Arrive(std::string(1, kXoff));
    // A zero byte starts an extended key, so this is 'a', one extended key and then ESC. The
    // explicit length keeps the zero from ending the string.
    fake.console.TypeAt(fake.clock.NowNs() + kLater, std::string("a\x00\x3B\x1B", 4));
    fake.serial.ArriveAt(fake.clock.NowNs() + 2 * kLater, "Q");
  };
  SendFile(context, "DATA.TXT");  // no ExitJump
  EXPECT_EQ(Sent(), Numbered(Sent().size() - 1) + kCtrlZ);
  EXPECT_LE(Sent().size(), 6u);
  EXPECT_EQ(fake.console.Pending(), 0u);
  // Q is due 100 ms after the XOFF and ESC comes at 50 ms, so the clock has to move on before Q
  // can reach the ring.
  fake.clock.Advance(3 * kLater);
  ASSERT_EQ(context.link.RingCount(), 1u);  // the device's later byte is the command loop's
  EXPECT_EQ(context.link.RingTake(), 'Q');
}

TEST_F(SendFileTest, AnEscTypedBeforeTheXoffAbandonsAtThePause) {
  Put("DATA.TXT", Numbered(30));
  fake.console.Type(std::string(1, kEsc));
  // With nothing sent after the XOFF, no byte from the line can end the pause; the ESC is already
  // waiting at the keyboard.
  DeviceHoldsAfter(3, "");
  SendFile(context, "DATA.TXT");
  EXPECT_EQ(Sent(), Numbered(Sent().size() - 1) + kCtrlZ);
  EXPECT_LE(Sent().size(), 5u);
}

TEST_F(SendFileTest, AnEndAskedForByTheSystemDuringAPauseAbandonsAsEscDoes) {
  Put("DATA.TXT", Numbered(30));
  fake.serial.on_transmit = [this](uint8_t) {
    if (fake.serial.sent.size() != 4) return;
    fake.serial.Arrive(std::string(1, kXoff));
    fake.console.RequestEndAt(fake.clock.NowNs() + kLater, 143);
  };
  SendFile(context, "DATA.TXT");  // the device never sends XON
  EXPECT_EQ(Sent(), Numbered(4) + kCtrlZ);
  EXPECT_GE(fake.clock.NowNs(), kLater);
}

TEST_F(SendFileTest, AnXoffWithoutXonForAMinuteAbandonsTheStream) {
  Put("DATA.TXT", Numbered(30));
  fake.serial.on_transmit = [this](uint8_t) {
    if (fake.serial.sent.size() != 4) return;
    fake.serial.Arrive(std::string(1, kXoff));
    // The stray byte must not restart the minute: counted from 30 s, the wait would end near 90 s
    // and break the 62 s limit below.
    fake.serial.ArriveAt(fake.clock.NowNs() + 30'000'000'000, "q");  // a stray byte, no XON
  };
  const uint64_t start = fake.clock.NowNs();
  SendFile(context, "DATA.TXT");
  EXPECT_EQ(Sent(), Numbered(4) + kCtrlZ);
  EXPECT_GE(fake.clock.NowNs() - start, 60'000'000'000u);
  EXPECT_LT(fake.clock.NowNs() - start, 62'000'000'000u);
  EXPECT_LE(fake.clock.empty_waits, 2u);
}

TEST_F(SendFileTest, OutputTheDeviceStopsReadingGivesTheStreamUpAndTheReplyFails) {
  Put("DATA.TXT", Numbered(30));
  fake.serial.stuck_after = 6;
  SendFile(context, "DATA.TXT");
  // The stream stops at the byte the port found stuck; the Ctrl-Z and '&' wait behind it.
  EXPECT_EQ(Sent(), Numbered(6) + kCtrlZ + "&");
}

TEST_F(SendFileTest, AnEndAskedForByTheSystemWhileSendingAbandonsAsEscDoes) {
  Put("DATA.TXT", Numbered(30));
  fake.serial.on_transmit = [this](uint8_t) {
    // There is no XOFF here, so the request has to be noticed between bytes. Exactly four letters
    // go out, which means it is seen before the fifth.
    if (fake.serial.sent.size() == 4) fake.console.RequestEndAt(fake.clock.NowNs(), 143);
  };
  SendFile(context, "DATA.TXT");
  EXPECT_EQ(Sent(), Numbered(4) + kCtrlZ);
}

TEST_F(SendFileTest, KeysOtherThanEscDoNotEndThePause) {
  const std::string content = Numbered(20);
  Put("DATA.TXT", content);
  fake.serial.on_transmit = [this](uint8_t) {
    if (fake.serial.sent.size() != 2) return;
    fake.serial.Arrive(std::string(1, kXoff));
    // Ctrl-E, z, and extended keys whose scan codes are ESC's and Ctrl-E's values: Alt-] (0x1B)
    // and a 0x05 scan code.
    fake.console.TypeAt(fake.clock.NowNs() + kLater, std::string("\x05z\x00\x1b\x00\x05", 6));
    fake.serial.ArriveAt(fake.clock.NowNs() + 2 * kLater, std::string(1, kXon));
  };
  SendFile(context, "DATA.TXT");
  // The full content shows that each extended pair was read as a unit; a 0x1B taken alone would
  // have counted as ESC and cut the stream short.
  EXPECT_EQ(Sent(), content + kCtrlZ);
  EXPECT_EQ(fake.clock.empty_waits, 0u);
}

TEST_F(SendFileTest, BytesOtherThanXoffWhileSendingAreDropped) {
  const std::string content = Numbered(20);
  Put("DATA.TXT", content);
  // Both bytes are waiting before the first one is sent. An XON with no pause to end is dropped
  // like any stray.
  fake.serial.Arrive(std::string("\x11q", 2));
  SendFile(context, "DATA.TXT");
  EXPECT_EQ(Sent(), content + kCtrlZ);
  EXPECT_EQ(context.link.RingCount(), 0u);
}

TEST_F(SendFileTest, ALongTransferChirpsAboutOnceASecondWithChirpsSet) {
  // 20000 bytes at 19200 baud, 11 bits each: about 11.5 seconds.
  const std::string content = Numbered(20000);
  Put("LONG.BIN", content);
  context.options.Chirps = 1;
  SendFile(context, "LONG.BIN");
  EXPECT_EQ(Sent().size(), content.size() + 1);
  EXPECT_GE(TonesOf(1500), 10u);
  EXPECT_LE(TonesOf(1500), 12u);

  // Cleared so that the last count covers the second transfer alone. Chirps is still set there, so
  // Quiet has to override it.
  fake.speaker.tones.clear();
  context.options.Quiet = 1;
  SendFile(context, "LONG.BIN");
  EXPECT_EQ(TonesOf(1500), 0u);
}

}  // namespace
}  // namespace torbel::files
