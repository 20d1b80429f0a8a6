// SPDX-License-Identifier: GPL-3.0-or-later
// Random device bytes into the command loop: whatever the device sends, the server neither
// crashes nor spins, and ESC still ends it. Requests are seeded with real command letters so that
// every handler, the YMODEM transfers included, sees garbage arguments and garbage streams.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "server/command_loop.h"
#include "server/console_keys.h"
#include "server/exit_jump.h"
#include "tests/server/server_machine.h"

namespace torbel::server {
namespace {

std::string RandomRequests(std::mt19937& rng, size_t length) {
  static constexpr char kLetters[] = "CDFHKLMSTVXYcyERS\x05\x05\x05\r\x1a\x13\x11\x18\x01\x02\x04";
  std::string bytes;
  while (bytes.size() < length) {
    const uint32_t pick = rng() % 4;
    if (pick == 0) {
      bytes.push_back(kLetters[rng() % (sizeof kLetters - 1)]);
    } else if (pick == 1) {
      bytes += "\x05";
      bytes.push_back(kLetters[rng() % 13]);
    } else {
      bytes.push_back(static_cast<char>(rng()));
    }
  }
  return bytes;
}

TEST(CommandStreamFuzz, RandomDeviceBytesNeverCrashOrSpin) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 40; ++round) {
    testing::ServerMachine machine;
    ConsoleKeys keys{machine.context};
    Session session{machine.context};
    machine.context.link.SetKeyPoller(&keys);
    machine.context.link.OpenPort();
    machine.context.options.Verbose = static_cast<uint8_t>(round % 2);
    machine.fake.dos.environment["COMSPEC"] = round % 3 == 0 ? "" : "C:\\COMMAND.COM";
    machine.fake.serial.Arrive(RandomRequests(rng, 600));
    // ESC long after the last byte: every time-out of the transfers has run out by then.
    machine.fake.console.TypeAt(fake::AtTick(2000000), "\x1b");
    bool ended = false;
    try {
      RunCommandLoop(session);
    } catch (const ExitJump&) {
      ended = true;
    } catch (const fake::ScriptEnded&) {
      ended = true;  // a wait for a byte that the script will never send
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(machine.fake.clock.empty_waits, 0u) << "round " << round;
    EXPECT_FALSE(machine.fake.speaker.sounding) << "round " << round;
  }
}

}  // namespace
}  // namespace torbel::server
