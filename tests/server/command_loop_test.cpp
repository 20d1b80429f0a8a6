// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/command_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/console_keys.h"
#include "server/exit_jump.h"
#include "tests/server/server_machine.h"

namespace torbel::server {
namespace {

using fake::AtTick;
using testing::kLastTick;
using testing::ServerMachine;

// The loop on a fake PC with the port open and the keys polled.
struct LoopRig {
  LoopRig() {
    // The poller is how ESC gets noticed while the loop waits for the device, and ESC is what ends
    // each run.
    machine.context.link.SetKeyPoller(&keys);
    machine.context.link.OpenPort();
    // Drops what the setup logged, so tests on the log see the served commands alone.
    machine.fake.log.clear();
  }

  // The device sends the bytes; the loop serves them until ESC, typed long after.
  void Serve(std::string_view device_bytes) {
    machine.fake.serial.Arrive(device_bytes);
    machine.fake.console.TypeAt(AtTick(kLastTick), "\x1b");
    // The loop has no normal return for ESC; it leaves by throwing ExitJump. Serve can be called
    // again on the same rig, but sent bytes and output pile up, so tests clear them in between.
    EXPECT_THROW(RunCommandLoop(session), ExitJump);
    EXPECT_EQ(machine.fake.clock.empty_waits, 0u) << "a wait that did not block";
  }
  const std::string& Sent() const { return machine.fake.serial.sent; }
  const std::string& Output() const { return machine.fake.console.output; }
  size_t Tones() const { return machine.fake.speaker.tones.size(); }
  options::ServerOptions& Options() { return machine.context.options; }

  // The keys and the session are built from the machine's context, so the machine must stay the
  // first member.
  ServerMachine machine;
  ConsoleKeys keys{machine.context};
  Session session{machine.context};
};

// A plain test uses the rig it inherits; the table tests build a new LoopRig for each row so that
// no row sees another's state.
class CommandLoopTest : public ::testing::Test, public LoopRig {};

TEST_F(CommandLoopTest, TablesHoldTheCommandLettersAndWhatFollowsThem) {
  std::string letters;
  for (const Command& command : Commands()) {
    letters.push_back(command.letter);
    // A command that reads a sub-command has no handler of its own, and any other must have one.
    EXPECT_EQ(command.handler == nullptr, command.reads == Reads::kSubCommand) << command.letter;
  }
  EXPECT_EQ(letters, "CDFHKLMSTVXY");
  std::string with_line;
  for (const Command& command : Commands()) {
    if (command.reads == Reads::kArgumentLine) with_line.push_back(command.letter);
  }
  // C, F, V and Y are the four that read no argument line.
  EXPECT_EQ(with_line, "DHKLMSTX");
  std::string refusing_overlong;
  for (const Command& command : Commands()) {
    if (command.overlong != nullptr) refusing_overlong.push_back(command.letter);
  }
  EXPECT_EQ(refusing_overlong, "KMSTX") << "the commands that change the drive";
  std::string sub;
  for (const Command& command : YCommands()) {
    sub.push_back(command.letter);
    if (command.reads == Reads::kArgumentLine) sub += "+line";
  }
  // Of the sub-commands, S alone reads a line, which is its file name.
  EXPECT_EQ(sub, "ERS+line");
}

struct ExchangeCase {
  const char* name;
  std::string device;
  uint8_t slow;
  uint8_t quiet;
  std::string sent;
  std::string output;
  size_t tones;
};

TEST_F(CommandLoopTest, CommandsAnsweredByTheLoop) {
  const std::string not_supported = ServerMachine::Message(8);
  const std::string unrecognized = ServerMachine::Message(9);
  // Some literals are cut after the hex escape because an escape takes in every hex digit that
  // follows: \x05C in one piece would be the single byte 5C, and \x063 would not be ACK and a 3.
  // Replies holding a zero byte are given a length, since a plain literal would end there. In the
  // last row C reads no line, so DIR and its CR are dropped as stray bytes before the next ENQ.
  const ExchangeCase cases[] = {
      {"speed query",
       "\x05"
       "C",
       0, 0,
       "\x06"
       "3",
       "", 0},
      {"lower-case speed query",
       "\x05"
       "c",
       0, 0,
       "\x06"
       "3",
       "", 0},
      {"slow speed query",
       "\x05"
       "c",
       1, 0,
       "\x06"
       "1",
       "", 0},
      {"bytes before ENQ dropped",
       "xyzC\r\x05"
       "C",
       0, 0,
       "\x06"
       "3",
       "", 0},
      {"ENQ after ACK is a command", "\x05\x05", 0, 0, "\x06", unrecognized, 0},
      {"unknown letter",
       "\x05"
       "Q",
       0, 0, "\x06", unrecognized, 0},
      {"format",
       "\x05"
       "F",
       0, 0, "\x06", not_supported, 0},
      {"volume label",
       "\x05"
       "V",
       0, 0, "\x06?", not_supported, 1},
      {"quiet volume label", "\x05v", 0, 1, "\x06?", not_supported, 0},
      {"report before any transfer", "\x05YE", 0, 0, std::string("\x06\0", 2), "", 0},
      {"lower-case sub-command", "\x05ye", 0, 0, std::string("\x06\0", 2), "", 0},
      {"unknown sub-command", "\x05YQ", 0, 0, "\x06", "", 0},
      {"argument of C dropped",
       "\x05"
       "CDIR\r\x05"
       "C",
       0, 0,
       "\x06"
       "3\x06"
       "3",
       "", 0},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig run;
    run.Options().Slow = c.slow;
    run.Options().Quiet = c.quiet;
    run.Serve(c.device);
    EXPECT_EQ(run.Sent(), c.sent);
    EXPECT_EQ(run.Output(), c.output);
    EXPECT_EQ(run.Tones(), c.tones);
    // A tone must be switched off again by the time the loop is left.
    EXPECT_FALSE(run.machine.fake.speaker.sounding);
  }
}

// Found by the damaging line: a request whose CR was lost left the loop reading the device's
// next ENQs into the argument line for ever.
TEST_F(CommandLoopTest, AnEnqInsideAnArgumentLineStartsTheNextRequest) {
  Serve(
      "\x05KNOTES.TXT\x05"
      "C\x05MSUB\x05"
      "c");
  // Each ENQ gets its ACK, four in all, and each C its 3. The broken-off K and M add nothing,
  // because their handlers are not run on half a line.
  EXPECT_EQ(Sent(),
            "\x06\x06"
            "3\x06\x06"
            "3");
  EXPECT_EQ(Tones(), 0u);
}

TEST_F(CommandLoopTest, AnIdleLoopSleepsUntilTheDeviceOrAKeyComes) {
  // Ten idle minutes before a request, a command letter a minute after the ACK and an argument
  // line that takes a minute: each of these waits is one wait of the clock, not one a second.
  // clang-format off
  const struct { const char* name; std::string before; std::string later; uint64_t gap_s; } kCases[] = {
      {"waiting for ENQ", "", "\x05" "C", 600},
      {"waiting for the command", "\x05", "C", 60},
      {"inside an argument line", "\x05" "HA", "B\r", 60},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    rig.machine.fake.serial.Arrive(c.before);
    // The gap is given in seconds and the clock counts nanoseconds.
    rig.machine.fake.serial.ArriveAt(c.gap_s * 1'000'000'000ull, c.later);
    rig.machine.fake.console.TypeAt(AtTick(kLastTick), "\x1b");
    EXPECT_THROW(RunCommandLoop(rig.session), ExitJump);
    // Waking once a second would need 600 waits in the first row and 60 in the others. Six leaves
    // room for the few around the request itself.
    EXPECT_LE(rig.machine.fake.clock.waits, 6u);
    EXPECT_EQ(rig.machine.fake.clock.empty_waits, 0u);
  }
}

TEST_F(CommandLoopTest, ArgumentLineReachesTheHandlerAsItsFirstEightyCharacters) {
  Options().Verbose = 1;
  // 85 characters are typed and 80 are kept: all 40 of the first letter, upper-cased, and 40 of
  // the 45 B. H runs with the shortened line, while the commands with an overlong entry refuse it.
  const std::string typed = std::string(40, 'a') + std::string(45, 'B');
  Serve("\x05H" + typed + "\r");
  const std::string kept = std::string(40, 'A') + std::string(40, 'B');
  EXPECT_EQ(Output(), "Changing to " + kept + "\nFailed with -: no such directory.\n");
  EXPECT_EQ(Sent(), "\x06-");
}

// S's stream follows its line at once: refused, the stream is read to its end, and the request
// after it is served.
TEST_F(CommandLoopTest, AnOverlongLineRefusesSWithAmpersandAfterItsStream) {
  Options().Verbose = 1;
  // 81 characters are one too many. The K request after the CR belongs to the stream, which ends
  // at 1A; were it served, a further ACK and a result would stand before the answer to C.
  Serve("\x05S" + std::string(81, 'N') + "\r\x05KOLD.TXT\r\x1a\x05" + "C");
  EXPECT_EQ(Sent(),
            "\x06&\x06"
            "3");
  EXPECT_EQ(Output(),
            "Failed with &: the operation failed (file cannot be created, disk error, or "
            "transfer given up).\n")
      << "nothing tried: no Creating line";
}

TEST_F(CommandLoopTest, LastTransferResultIsReportedByEveryYe) {
  // Set by hand, so the test needs no transfer. Reporting neither clears the value nor stays
  // silent: two reports give two tones, while a result of 0 gives none.
  machine.context.LastTransferResult = 0x18;
  Serve("\x05YE\x05YE");
  EXPECT_EQ(Sent(), "\x06\x18\x06\x18");
  EXPECT_EQ(Tones(), 2u);
  EXPECT_EQ(machine.context.LastTransferResult, 0x18);
}

// The port's speed and the pauses around a transfer, without the transfer's own events.
std::vector<std::string> SpeedEvents(const fake::EventLog& log) {
  std::vector<std::string> events;
  for (size_t i = 0; i < log.size(); ++i) {
    // A pause counts when it directly follows the change to divisor 3, or when it is the closing
    // 500 ms. Other sleeps are the transfer's own and are left out. Divisor 3 is 115200 / 3 =
    // 38400 baud, and 6 is 19200.
    const bool first_sleep = i > 0 && log[i - 1] == "divisor 3" && log[i].starts_with("sleep");
    if (log[i].starts_with("divisor") || first_sleep || log[i] == "sleep 500") {
      events.push_back(log[i]);
    }
  }
  return events;
}

struct TransferCase {
  const char* name;
  std::string device;
  uint8_t slow;
  std::vector<std::string> events;
};

TEST_F(CommandLoopTest, TransfersRunAtTheirSpeedWithTheirPauses) {
  // With Slow set there is no change to divisor 3 and no pause after it, but the closing pause and
  // the return to divisor 6 still take place.
  const TransferCase cases[] = {
      {"receive", "\x05YR", 0, {"divisor 3", "sleep 100", "sleep 500", "divisor 6"}},
      {"slow receive", "\x05YR", 1, {"sleep 500", "divisor 6"}},
      {"send", "\x05YSNOTHING.TXT\r", 0, {"divisor 3", "sleep 500", "divisor 6"}},
      {"slow send", "\x05YSNOTHING.TXT\r", 1, {"sleep 500", "divisor 6"}},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig run;
    run.Options().Slow = c.slow;
    run.Serve(c.device);
    const fake::EventLog& log = run.machine.fake.log;
    EXPECT_EQ(SpeedEvents(log), c.events);
    // The pause and the speed change close the command: nothing comes after them.
    ASSERT_GE(log.size(), 2u);
    // The size check above has to be an ASSERT: with fewer than two entries this index would wrap
    // round.
    EXPECT_EQ(log[log.size() - 2], "sleep 500");
    EXPECT_EQ(log.back(), "divisor 6");
    EXPECT_EQ(run.machine.fake.serial.divisor, 6);
  }
}

TEST_F(CommandLoopTest, ALineThatCannotTake38400EndsTheTransferAtOnceWithAmpersand) {
  const TransferCase cases[] = {
      {"receive", "\x05YR", 0, {"divisor 3 refused"}},
      {"send", "\x05YSNOTHING.TXT\r", 0, {"divisor 3 refused"}},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig run;
    // The fake port refuses 38400, so the transfer has to be given up before it starts.
    run.machine.fake.serial.refused_divisors = {3};
    run.Serve(c.device);
    // The refused attempt is the one event: with the speed never raised there is no closing pause
    // and no setting back.
    EXPECT_EQ(SpeedEvents(run.machine.fake.log), c.events);
    EXPECT_EQ(run.Sent(), "\x06") << "no start request, header or cancel at either speed";
    EXPECT_EQ(run.machine.fake.serial.divisor, 6);
    EXPECT_EQ(run.machine.context.LastTransferResult, '&');
    // The result must outlast its own run of the loop, so it is asked for in a second one, with
    // the bytes of the first cleared away.
    run.machine.fake.serial.sent.clear();
    run.Serve("\x05YE");
    EXPECT_EQ(run.Sent(), "\x06&");
  }
}

TEST_F(CommandLoopTest, YeReportsTheResultOfTheLastTransfer) {
  Serve("\x05YR");
  // The test does not fix which failure a silent device causes; it takes the stored byte and
  // checks that YE sends that same one.
  const uint8_t result = machine.context.LastTransferResult;
  EXPECT_NE(result, 0) << "a batch receive with a silent device cannot succeed";
  machine.fake.serial.sent.clear();
  Serve("\x05YE");
  EXPECT_EQ(Sent(), std::string("\x06") + static_cast<char>(result));
}

TEST_F(CommandLoopTest, AFailedTransferEndsItsProgressWithOneLineButItsReportDoesNot) {
  Options().Verbose = 1;
  Serve("\x05YR");
  const uint8_t result = machine.context.LastTransferResult;
  ASSERT_NE(result, 0);
  const std::string line = std::string("Failed with ") + static_cast<char>(result) + ": " +
                           protocol::MeaningOfResult(result);
  // The progress text before it may vary, so just the end of the output is checked.
  EXPECT_TRUE(Output().ends_with(line + ".\n")) << Output();
  machine.fake.console.output.clear();
  // The report sends a non-zero result too, but it is no failure of its own and must not print the
  // line a second time.
  Serve("\x05YE");
  EXPECT_EQ(Output(), "");
}

}  // namespace
}  // namespace torbel::server
