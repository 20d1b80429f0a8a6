// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/message_table.h"
#include "server/startup_steps.h"
#include "tests/fake/fake_platform.h"
#include "tests/server/server_machine.h"

namespace torbel::server {
namespace {

using fake::AtTick;
using testing::kLastTick;

// Runs the server from its command line to its exit status on a fake PC and checks what it
// printed, sent and left behind. A run prints the banner and handles the arguments, then either
// ends with status 1 or opens the port, sounds the start tones and serves. Keys, serial bytes and
// requests to end are scripted on the fake clock before Run is called, because Run returns only
// after serving has ended. Shutdown closes the port and puts back the start drive, its directory
// and the break setting. Message texts come from a catalogue file where a usable one is found,
// otherwise from the built-in ones.
constexpr uint8_t kDriveC = 2;
// Drive numbers count from A as 0.
constexpr uint8_t kDriveD = 3;
constexpr char kEsc[] = "\x1b";
// Built with a length because the leading zero of an extended key would end a plain C string.
const std::string kAltX("\x00\x2d", 2);

const char kExpectedBanner[] =
    "\n"
    "TORBEL \xFE Version 1.6\n"
    "\n"
    "Vantrel PC-based Storage Device Emulator.\n"
    "\n";

class StartupTest : public ::testing::Test {
 protected:
  // C with WORK as its current directory is the starting state that shutdown has to bring back
  // after a run has moved to D.
  StartupTest() {
    fake.dos.AddDrive(kDriveC, {"", "WORK"});
    fake.dos.current_directory[kDriveC] = "WORK";
    fake.dos.AddDrive(kDriveD, {"", "NOTES"});
  }

  int Run(std::vector<const char*> arguments) {
    // Argument 0 is the program's name, so the caller's arguments start at 1 as they do on a real
    // command line.
    arguments.insert(arguments.begin(), "TORBEL.EXE");
    // The namespace is needed: inside the fixture a plain Run would find this method instead.
    return server::Run(fake.platform, static_cast<int>(arguments.size()), arguments.data());
  }
  // Ends the run with the key once everything scripted before `tick` has been served.
  void ExitAt(uint64_t tick, std::string_view key = kEsc) {
    fake.console.TypeAt(AtTick(tick), key);
  }

  fake::FakePlatform fake;
};

struct VersionCase {
  uint8_t major;
  uint8_t minor;
  uint8_t tick_delay;
};

TEST(DosVersionTest, OnlyMinorBytesZeroAndOneFromSevenOnCountTicks) {
  // The minor byte is a whole number, not a decimal fraction: 7.10 has minor 10 and gives 0, while
  // 7.1 gives 1. Below major 7 even minor 0 gives 0.
  const VersionCase cases[] = {
      {7, 0, 1}, {7, 1, 1}, {8, 0, 1}, {7, 10, 0}, {7, 2, 0}, {6, 22, 0}, {5, 0, 0}, {6, 0, 0},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(TickDelayFor({c.major, c.minor}), c.tick_delay);
  }
}

TEST_F(StartupTest, NoArgumentsServesOnCom1AfterBannerMessagesAndStartTones) {
  ExitAt(kLastTick);
  EXPECT_EQ(Run({}), 0);
  const std::string expected =
      std::string(kExpectedBanner) + "TORBEL running on COM1.\n\n" + "Press ESC to exit.\n";
  EXPECT_EQ(fake.console.output, expected);
  // The port is opened before the first tone and closed last. The pitch changes without an off in
  // between; the speaker is turned off once, after the third tone.
  const std::vector<std::string> events = {"open 0",    "on 1000",   "sleep 250",
                                           "on 775",    "sleep 250", "on 1000",
                                           "sleep 250", "off",       "close"};
  EXPECT_EQ(fake.log, events);
  ASSERT_EQ(fake.speaker.tones.size(), 3u);
  const uint16_t hz[] = {1000, 775, 1000};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fake.speaker.tones[i].hz, hz[i]);
    EXPECT_EQ(fake.speaker.tones[i].length_ns, 250 * fake::kMs);
  }
  EXPECT_FALSE(fake.speaker.sounding);
}

TEST_F(StartupTest, WithoutAKeyboardTheServerSaysItServesUntilStopped) {
  fake.console.keyboard_is_terminal = false;
  // No ESC can be typed here, so the run is ended by a request whose status, 143, becomes the
  // return value of Run.
  fake.console.RequestEndAt(AtTick(kLastTick), 143);
  EXPECT_EQ(Run({"-q"}), 143);
  EXPECT_EQ(fake.console.output,
            std::string(kExpectedBanner) + "TORBEL running on COM1.\n\nServing until stopped.\n");
  EXPECT_EQ(fake.console.reports, "");
}

TEST_F(StartupTest, CommandLineErrorsAreReportedAsErrors) {
  // clang-format off
  const struct { std::vector<const char*> arguments; std::string reported; } cases[] = {
      {{"-c9"}, std::string("<3>") + catalog::BuiltInMessage(1)},
      {{"-x"}, std::string("<3>Error: Unknown option -x\n<3>") + catalog::BuiltInMessage(2)},
      {{"1ABC"}, std::string("<3>") + catalog::BuiltInMessage(4) + "<3>" + catalog::BuiltInMessage(2)},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The three runs share one fake console, which adds up its text, so both buffers are emptied
    // before each.
    fake.console.output.clear();
    fake.console.reports.clear();
    // No exit key is scripted: a refused command line ends the run before it serves. Each message
    // in the report carries its own <3>, so -x and 1ABC give two.
    EXPECT_EQ(Run(c.arguments), 1);
    EXPECT_EQ(fake.console.reports, c.reported);
    // The banner is information, not part of the report.
    EXPECT_TRUE(fake.console.output.starts_with(kExpectedBanner));
    EXPECT_EQ(fake.console.reports.find("Vantrel"), std::string::npos);
  }
}

TEST_F(StartupTest, QuietStartsWithoutTones) {
  ExitAt(kLastTick);
  EXPECT_EQ(Run({"-q", "-c3"}), 0);
  // The option counts ports from 1 and the serial port from 0, so -c3 opens index 2 and is
  // announced as COM3.
  const std::vector<std::string> events = {"open 2", "close"};
  EXPECT_EQ(fake.log, events);
  EXPECT_TRUE(fake.speaker.tones.empty());
  EXPECT_NE(fake.console.output.find("TORBEL running on COM3.\n\n"), std::string::npos);
}

TEST_F(StartupTest, CommandLineErrorEndsWithStatusOneBeforeThePortIsOpened) {
  EXPECT_EQ(Run({"D:", "-c9"}), 1);
  EXPECT_TRUE(fake.log.empty());
  EXPECT_EQ(fake.console.output, std::string(kExpectedBanner) + catalog::BuiltInMessage(1));
  // D: took effect before -c9 was refused, and this early end does not go back to the start drive.
  EXPECT_EQ(fake.dos.current_drive, kDriveD);
}

TEST_F(StartupTest, UsageTextEndsWithStatusOne) {
  // There is no help option as such: -h is refused like any unknown option, and the usage text
  // follows the error.
  EXPECT_EQ(Run({"-h"}), 1);
  EXPECT_EQ(fake.console.output, std::string(kExpectedBanner) + "Error: Unknown option -h\n" +
                                     catalog::BuiltInMessage(2));
}

struct ExitKeyCase {
  const char* name;
  std::string key;
};

TEST_F(StartupTest, EscAndAltXRestoreStartDriveDirectoryAndBreakSettingWithStatusZero) {
  const ExitKeyCase cases[] = {{"ESC", kEsc}, {"Alt-X", kAltX}};
  for (const ExitKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A machine of its own for each key, because a run leaves drive D in NOTES and break_ignored
    // set.
    fake::FakePlatform machine;
    machine.dos.AddDrive(kDriveC, {"", "WORK"});
    machine.dos.current_directory[kDriveC] = "WORK";
    machine.dos.AddDrive(kDriveD, {"", "NOTES"});
    machine.dos.break_checking = true;
    machine.console.TypeAt(AtTick(kLastTick), c.key);
    // One path argument changes both the current drive and the directory on it, so shutdown has
    // two things to undo.
    const char* arguments[] = {"TORBEL.EXE", "D:\\NOTES", "-q"};
    EXPECT_EQ(server::Run(machine.platform, 3, arguments), 0);
    EXPECT_EQ(machine.dos.current_drive, kDriveC);
    EXPECT_EQ(machine.dos.current_directory[kDriveC], "WORK");
    // A directory changed on another drive stays changed there.
    EXPECT_EQ(machine.dos.current_directory[kDriveD], "NOTES");
    EXPECT_TRUE(machine.dos.break_checking);
    EXPECT_TRUE(machine.dos.break_ignored);
    EXPECT_FALSE(machine.serial.open);
    EXPECT_EQ(machine.log.back(), "close");
  }
}

TEST_F(StartupTest, AnEndAskedForByTheSystemShutsDownAsEscDoesWithItsStatus) {
  fake.dos.break_checking = true;
  // The request arrives at tick 5 and the end is asked for at tick 40, which leaves time to serve
  // it and send the 0x06.
  fake.serial.ArriveAt(AtTick(5), "\x05HD:\\NOTES\r");
  fake.console.RequestEndAt(AtTick(40), 129);
  EXPECT_EQ(Run({"-q"}), 129);
  EXPECT_EQ(fake.serial.sent, "\x06");  // the request before the end was served
  EXPECT_EQ(fake.dos.current_drive, kDriveC);
  EXPECT_EQ(fake.dos.current_directory[kDriveC], "WORK");
  EXPECT_TRUE(fake.dos.break_checking);
  EXPECT_FALSE(fake.serial.open);
  EXPECT_EQ(fake.log.back(), "close");
}

TEST_F(StartupTest, BreakCheckingIsOffWhileServing) {
  fake.dos.break_checking = true;
  // Starts as true so that the check below fails if nothing is ever transmitted and the callback
  // never runs.
  bool checking_while_serving = true;
  fake.serial.on_transmit = [&](uint8_t) { checking_while_serving = fake.dos.break_checking; };
  // Two literals, because C is a hex digit and \x05C in one would be the single byte 0x5C.
  fake.serial.Arrive(
      "\x05"
      "C");
  ExitAt(kLastTick);
  EXPECT_EQ(Run({"-q"}), 0);
  EXPECT_FALSE(checking_while_serving);
  EXPECT_TRUE(fake.dos.break_checking);
}

TEST_F(StartupTest, ShutdownUndoesTheDevicesDirectoryChange) {
  fake.serial.Arrive("\x05HD:\\NOTES\r");
  ExitAt(kLastTick);
  EXPECT_EQ(Run({"-q"}), 0);
  EXPECT_EQ(fake.dos.current_drive, kDriveC);
  EXPECT_EQ(fake.dos.current_directory[kDriveC], "WORK");
  // Only the start drive and its directory are restored; what the device did to the directory on D
  // remains.
  EXPECT_EQ(fake.dos.current_directory[kDriveD], "NOTES");
}

TEST_F(StartupTest, RepliesTakeTheCriticalErrorsForTheRun) {
  // The device asks for the volume label; a write-protect error during the request turns the
  // refusal into '!'.
  fake.serial.on_transmit = [&](uint8_t byte) {
    // The error is raised while the 0x06 goes out, before the request is answered. The later '!'
    // must not raise it again.
    if (byte != 0x06) return;
    ASSERT_NE(fake.dos.critical_handler, nullptr);
    // Disk error code 0 is stored as 1, which the next reply turns into '!'.
    EXPECT_EQ(fake.dos.critical_handler->OnCriticalError(0x0000, 0),
              platform::CriticalAnswer::kFail);
  };
  fake.serial.Arrive("\x05V");
  ExitAt(kLastTick);
  EXPECT_EQ(Run({"-q"}), 0);
  EXPECT_EQ(fake.serial.sent, "\x06!");
  // The handler is taken out again at the end, so the platform keeps no pointer to an object of a
  // finished run.
  EXPECT_EQ(fake.dos.critical_handler, nullptr);
}

TEST_F(StartupTest, CatalogueBesideTheProgramReplacesTheBuiltInTexts) {
  // The file holds a backslash and an n as two characters; the line break in the output comes from
  // reading the catalogue. A message without text in the chosen section prints nothing, and the
  // built-in text does not fill the gap.
  fake.dos.AddHostFile("/opt/torbel/TORBEL.MSG",
                       "<english>\r\n5 = Port %d.\\n\r\n<german>\r\n5 = Anschluss %d.\\n\r\n"
                       "<default=german>\r\n");
  ExitAt(kLastTick);
  EXPECT_EQ(Run({"-q", "-c2"}), 0);
  // The default line chooses german; message 6 has no text in that section.
  EXPECT_EQ(fake.console.output, std::string(kExpectedBanner) + "Anschluss 2.\n");
}

TEST_F(StartupTest, LanguageOnTheCommandLineIsUsedForTheStartMessages) {
  // The entry is kept so that the file's content can be read after the run: -l=german also writes
  // the choice to the end of the catalogue.
  auto file =
      fake.dos.AddHostFile("/opt/torbel/TORBEL.MSG",
                           "<english>\r\n5 = Port %d.\\n\r\n<german>\r\n5 = Anschluss %d.\\n\r\n");
  ExitAt(kLastTick);
  EXPECT_EQ(Run({"-q", "-l=german"}), 0);
  EXPECT_EQ(fake.console.output, std::string(kExpectedBanner) + "Anschluss 1.\n");
  EXPECT_TRUE(file->data.ends_with("<default=german>\r\n"));
}

struct CataloguePlaceCase {
  const char* name;
  bool beside;           // a catalogue with the start message "beside" lies beside the program
  bool beside_writable;  // ... and may be written
  bool config;           // one with "config" lies in the configuration folder
  // The user's configuration folder as the platform reports it to the server.
  std::string config_folder;
  std::string shown;  // the start messages
};

TEST_F(StartupTest, CatalogueBesideTheProgramComesFirstThenTheUsersConfigurationFolder) {
  const std::string home = "/home/user/.config/torbel";
  const std::string builtin = "TORBEL running on COM1.\n\nPress ESC to exit.\n";
  // A catalogue beside the program is used if it can be written; a read-only one gives way to the
  // one in the configuration folder. With neither, the built-in texts are shown. The catalogues
  // hold message 5 only, so the ESC line is missing from their output.
  const CataloguePlaceCase cases[] = {
      {"beside only", true, true, false, home, "beside\n"},
      {"both: beside wins", true, true, true, home, "beside\n"},
      {"configuration only", false, false, true, home, "config\n"},
      {"beside read-only", true, false, true, home, "config\n"},
      {"no configuration folder", false, false, true, "", builtin},
      {"neither", false, false, false, home, builtin},
  };
  for (const CataloguePlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform machine;
    machine.dos.AddDrive(kDriveC, {""});
    machine.dos.config_folder = c.config_folder;
    if (c.beside) {
      machine.dos.AddHostFile("/opt/torbel/TORBEL.MSG", "<english>\r\n5 = beside\\n\r\n");
      if (!c.beside_writable) machine.dos.read_only_host_files.insert("/opt/torbel/TORBEL.MSG");
    }
    if (c.config) {
      machine.dos.AddHostFile(home + "/TORBEL.MSG", "<english>\r\n5 = config\\n\r\n");
    }
    machine.console.TypeAt(AtTick(kLastTick), kEsc);
    const char* arguments[] = {"TORBEL.EXE", "-q"};
    EXPECT_EQ(server::Run(machine.platform, 2, arguments), 0);
    EXPECT_EQ(machine.console.output, std::string(kExpectedBanner) + c.shown);
  }
}

TEST_F(StartupTest, LanguageIsRecordedInTheConfigurationFoldersCatalogue) {
  auto file = fake.dos.AddHostFile("/home/user/.config/torbel/TORBEL.MSG",
                                   "<english>\r\n<german>\r\n5 = Anschluss %d.\\n\r\n");
  ExitAt(kLastTick);
  EXPECT_EQ(Run({"-q", "-l=german"}), 0);
  EXPECT_EQ(fake.console.output, std::string(kExpectedBanner) + "Anschluss 1.\n");
  // The choice is recorded in the catalogue that was actually used, here the one in the
  // configuration folder.
  EXPECT_TRUE(file->data.ends_with("<default=german>\r\n"));
}

}  // namespace
}  // namespace torbel::server
