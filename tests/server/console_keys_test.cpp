// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/console_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/command_loop.h"
#include "server/exit_jump.h"
#include "tests/server/server_machine.h"

namespace torbel::server {
namespace {

using fake::AtTick;
using testing::kLastTick;
using testing::ServerMachine;

// Feeds keys to PollConsoleKeys on a fake PC and checks where they end up: a flag in the options
// flips, the COM port steps on, an ExitJump is thrown, or in loopback the byte is echoed and put
// into the link's ring. An extended key is typed as two bytes, a zero and then its scan code, and
// one poll takes both. Console, options and link belong to one machine, so what a poll changes is
// read back from there. The last case runs the whole command loop with the keyboard as its source
// of bytes.
std::string KeyBytes(const HotKey& key) {
  return key.extended ? std::string(1, '\0') + static_cast<char>(key.code)
                      : std::string(1, static_cast<char>(key.code));
}

class ConsoleKeysTest : public ::testing::Test {
 protected:
  // Types the keys and polls once per key, as the waits for a byte do.
  void PollEach(std::string_view keys) {
    machine.fake.console.Type(keys);
    while (machine.fake.console.Pending() != 0) keys_.PollConsoleKeys();
  }
  // Takes the bytes out as it reads them, so a second call sees only what came in since the first.
  std::string Ring() {
    std::string bytes;
    while (machine.context.link.RingCount() != 0) {
      bytes.push_back(static_cast<char>(machine.context.link.RingTake()));
    }
    return bytes;
  }

  // Has to stay ahead of the other members: they are bound to it while the fixture is constructed,
  // in order of declaration.
  ServerMachine machine;
  options::ServerOptions& options = machine.context.options;
  fake::FakeConsole& console = machine.fake.console;
  ConsoleKeys keys_{machine.context};
};

TEST_F(ConsoleKeysTest, NoKeyWaitingCostsOneLookAndNothingElse) {
  keys_.PollConsoleKeys();
  EXPECT_EQ(console.key_checks, 1u);
  EXPECT_EQ(console.output, "");
  EXPECT_TRUE(machine.fake.log.empty());
}

TEST_F(ConsoleKeysTest, EachFlagKeyFlipsItsFlagPrintingOnThenOff) {
  for (const HotKey& key : kHotKeys) {
    if (key.action != HotKeyAction::kFlip) continue;
    SCOPED_TRACE(key.name);
    console.output.clear();
    ASSERT_EQ(options.*(key.flag), 0);
    PollEach(KeyBytes(key));
    EXPECT_EQ(options.*(key.flag), 1);
    EXPECT_EQ(console.output, "ON\n");
    PollEach(KeyBytes(key));
    EXPECT_EQ(options.*(key.flag), 0);
    EXPECT_EQ(console.output, "ON\nOFF\n");
  }
}

TEST_F(ConsoleKeysTest, ExitKeysTakeTheExitJumpWithOne) {
  for (const HotKey& key : kHotKeys) {
    if (key.action != HotKeyAction::kExit) continue;
    SCOPED_TRACE(key.name);
    console.Type(KeyBytes(key));
    try {
      keys_.PollConsoleKeys();
      ADD_FAILURE() << "no exit";
    } catch (const ExitJump& jump) {
      EXPECT_EQ(jump.value, 1);
    }
  }
}

TEST_F(ConsoleKeysTest, AnEndAskedForByTheSystemTakesTheExitJumpWithItsStatusBeforeAnyKey) {
  console.Type("q");
  console.RequestEndAt(0, 143);
  try {
    keys_.PollConsoleKeys();
    ADD_FAILURE() << "no exit";
  } catch (const ExitJump& jump) {
    EXPECT_EQ(jump.value, 1);
    EXPECT_EQ(jump.status, 143);
  }
  // The q is still waiting, which shows that the request to end is looked at before the keyboard
  // is read.
  EXPECT_EQ(console.Pending(), 1u);
}

TEST_F(ConsoleKeysTest, AZeroWithoutAScanCodeIsDroppedWithoutWaiting) {
  for (const uint8_t loopback : {0, 1}) {
    SCOPED_TRACE(loopback);
    options.Loopback = loopback;
    console.Type(std::string(1, '\0'));
    // The q is due 18 ticks after the zero. A poll that waited for a scan code would move the
    // clock or take the q as that code.
    console.TypeAt(machine.fake.clock.NowNs() + AtTick(18), "q");
    const uint64_t before = machine.fake.clock.NowNs();
    keys_.PollConsoleKeys();
    EXPECT_EQ(machine.fake.clock.NowNs(), before);
    EXPECT_EQ(console.Pending(), 1u);  // the later key is not eaten
    EXPECT_EQ(Ring(), "");
    // Pending also counts keys that are not due yet, so the clock has to be moved to the q before
    // a poll can read it.
    machine.fake.clock.Set(console.NextKey());
    keys_.PollConsoleKeys();
    EXPECT_EQ(Ring(), loopback == 1 ? "q" : "");
  }
}

TEST_F(ConsoleKeysTest, HotKeyTableHoldsTheKeysOfThePcKeyboard) {
  struct Expected {
    const char* name;
    bool extended;
    uint8_t code;
  };
  const Expected expected[] = {{"ESC", false, 0x1B},  {"Alt-Q", true, 0x10}, {"Alt-P", true, 0x19},
                               {"Alt-S", true, 0x1F}, {"Alt-X", true, 0x2D}, {"Alt-C", true, 0x2E},
                               {"Alt-V", true, 0x2F}};
  ASSERT_EQ(std::size(kHotKeys), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(kHotKeys[i].name, expected[i].name);
    EXPECT_EQ(kHotKeys[i].extended, expected[i].extended);
    EXPECT_EQ(kHotKeys[i].code, expected[i].code);
  }
}

TEST_F(ConsoleKeysTest, AltCStepsFromCom4ToCom1ClosingBeforeOpening) {
  options.ComPort = 3;
  machine.context.link.OpenPort();
  // The length is given because the first byte is a zero, which would end a plain C string.
  // ComPort counts from 0, so 3 is COM4 and the step wraps to 0, shown as COM1.
  PollEach(std::string("\0\x2E", 2));
  EXPECT_EQ(options.ComPort, 0);
  EXPECT_EQ(console.output, "COM1:\n");
  const std::vector<std::string> events = {"open 3", "close", "open 0"};
  EXPECT_EQ(machine.fake.log, events);
  EXPECT_EQ(machine.fake.serial.open_index, 0);
}

TEST_F(ConsoleKeysTest, AltCKeepsTheUnreadBytesOfTheRing) {
  machine.context.link.OpenPort();
  machine.context.link.RingInject('A');
  PollEach(std::string("\0\x2E", 2));
  EXPECT_EQ(options.ComPort, 1);
  EXPECT_EQ(Ring(), "A");
}

TEST_F(ConsoleKeysTest, OutsideLoopbackKeysAreReadAndDropped) {
  PollEach(std::string("a\r\0\x3B", 4));
  EXPECT_EQ(console.output, "");
  EXPECT_EQ(Ring(), "");
  EXPECT_EQ(console.Pending(), 0u);
}

struct LoopbackCase {
  const char* name;
  std::string keys;
  std::string shown;
};

TEST_F(ConsoleKeysTest, LoopbackEchoesAndInjectsTheKeyByteOrScanCode) {
  const LoopbackCase cases[] = {
      {"letter", "c", "c"},
      {"Ctrl-E as typed", "\x05", "\x05"},
      {"Enter", "\r", "\r"},
      {"F1 scan code", std::string("\0\x3B", 2), ";"},
      {"Alt-V flips and is injected", std::string("\0\x2F", 2), "ON\n/"},
  };
  for (const LoopbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, because Alt-V leaves its flag on.
    ServerMachine fresh;
    fresh.context.options.Loopback = 1;
    ConsoleKeys keys(fresh.context);
    fresh.fake.console.Type(c.keys);
    keys.PollConsoleKeys();
    EXPECT_EQ(fresh.fake.console.output, c.shown);
    ASSERT_EQ(fresh.context.link.RingCount(), 1u);
    // For an extended key the last typed byte is the scan code: 0x2F goes into the ring as '/',
    // and the leading zero does not.
    EXPECT_EQ(fresh.context.link.RingTake(), static_cast<uint8_t>(c.keys.back()));
  }
}

TEST_F(ConsoleKeysTest, LoopbackOneKeyPerPassInTypedOrder) {
  options.Loopback = 1;
  console.Type("ab");
  keys_.PollConsoleKeys();
  EXPECT_EQ(console.output, "a");
  keys_.PollConsoleKeys();
  EXPECT_EQ(console.output, "ab");
  EXPECT_EQ(Ring(), "ab");
}

TEST_F(ConsoleKeysTest, LoopbackLetsTheKeyboardStandInForTheDevice) {
  options.Loopback = 1;
  machine.context.link.SetKeyPoller(&keys_);
  machine.context.link.OpenPort();
  // Two literals, because \x05c in one would be read as the single hex byte 0x5C.
  console.Type(
      "\x05"
      "c");
  console.TypeAt(AtTick(kLastTick), "\x1b");
  Session session(machine.context);
  EXPECT_THROW(RunCommandLoop(session), ExitJump);
  // Typed bytes are echoed as they are, while the reply byte 0x06 is shown as ^F.
  EXPECT_EQ(console.output, "\x05^Fc3");
  EXPECT_EQ(machine.fake.serial.sent,
            "\x06"
            "3");
}

}  // namespace
}  // namespace torbel::server
