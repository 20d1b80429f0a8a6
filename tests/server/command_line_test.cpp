// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "tests/server/server_machine.h"

namespace torbel::server {
namespace {

using testing::ServerMachine;

// Drives are counted from A as 0, so C is 2 and D is 3.
constexpr uint8_t kDriveC = 2;
constexpr uint8_t kDriveD = 3;

// Runs the parser against a fake PC that has a drive D with a WORK folder. The catalogue is built
// but not opened here, so a language option fails unless a derived fixture opens one.
class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest() { machine.fake.dos.AddDrive(kDriveD, {"", "WORK"}); }

  CommandLineResult Read(const std::vector<const char*>& arguments) {
    // The arguments start with the first real one; the program's own name is not among them.
    return ReadCommandLine(machine.context, catalogue, arguments);
  }
  const std::string& Output() const { return machine.fake.console.output; }
  options::ServerOptions& Options() { return machine.context.options; }
  fake::FakeDos& Dos() { return machine.fake.dos; }

  // The catalogue is built from parts of the machine, so the machine has to be declared before it.
  ServerMachine machine;
  catalog::Catalogue catalogue{machine.fake.dos, machine.fake.console, machine.context.messages};
};

// com_port is the stored port, counted from 0, so -c2 is expected as 1. The messages are numbers
// whose texts must appear in this order.
struct PortCase {
  std::vector<const char*> arguments;
  CommandLineResult result;
  uint8_t com_port;
  std::vector<uint16_t> messages;
  const char* named = "";  // the line that names a refused option, before the messages
};

TEST_F(CommandLineTest, ComPortOptionsAndUsageErrors) {
  // One character after the letter is read, so -c2x is port 2. The last valid option wins: -c3 -c1
  // leaves 0. A bad one stops the reading: -c2 -c7 -c3 leaves 1 from the first and never reaches
  // the third. The byte B1 is the digit 1 (31 hex) with the top bit set and must not pass as a
  // digit.
  const PortCase cases[] = {
      {{}, CommandLineResult::kServe, 0, {}},
      {{"-C2"}, CommandLineResult::kServe, 1, {}},
      {{"/c2"}, CommandLineResult::kServe, 1, {}},
      {{"-c2x"}, CommandLineResult::kServe, 1, {}},
      {{"-c4"}, CommandLineResult::kServe, 3, {}},
      {{"-c3", "-c1"}, CommandLineResult::kServe, 0, {}},
      {{"-c0"}, CommandLineResult::kStop, 0, {1}},
      {{"-c5"}, CommandLineResult::kStop, 0, {1}},
      {{"-c"}, CommandLineResult::kStop, 0, {1}},
      {{"-c\xB1"}, CommandLineResult::kStop, 0, {1}},
      {{"-h"}, CommandLineResult::kStop, 0, {2}, "Error: Unknown option -h\n"},
      {{"-?"}, CommandLineResult::kStop, 0, {2}, "Error: Unknown option -?\n"},
      {{"/X"}, CommandLineResult::kStop, 0, {2}, "Error: Unknown option /X\n"},
      {{"-"}, CommandLineResult::kStop, 0, {2}, "Error: Unknown option -\n"},
      {{"/"}, CommandLineResult::kStop, 0, {2}, "Error: Unknown option /\n"},
      {{"--verbose"}, CommandLineResult::kStop, 0, {2}, "Error: Unknown option --verbose\n"},
      {{"-l"}, CommandLineResult::kStop, 0, {2}, "Error: Give the language as -l=name, not -l\n"},
      {{"-lfrench"},
       CommandLineResult::kStop,
       0,
       {2},
       "Error: Give the language as -l=name, not -lfrench\n"},
      {{"..\\NOTES"}, CommandLineResult::kStop, 0, {4, 2}},
      {{"1ABC"}, CommandLineResult::kStop, 0, {4, 2}},
      {{""}, CommandLineResult::kStop, 0, {4, 2}},
      {{"-c2", "-c7", "-c3"}, CommandLineResult::kStop, 1, {1}},
  };
  for (const PortCase& c : cases) {
    // Options and console output pile up in a machine, so each row gets a new one.
    ServerMachine fresh;
    catalog::Catalogue no_catalogue{fresh.fake.dos, fresh.fake.console, fresh.context.messages};
    // front() on an empty vector is undefined, so the row without arguments needs a label of its
    // own.
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    SCOPED_TRACE(shown);
    EXPECT_EQ(ReadCommandLine(fresh.context, no_catalogue, c.arguments), c.result);
    EXPECT_EQ(fresh.context.options.ComPort, c.com_port);
    // The line naming the option comes first and the numbered texts follow: -h gives its own line
    // and then message 2.
    std::string expected = c.named;
    for (uint16_t number : c.messages) expected += ServerMachine::Message(number);
    EXPECT_EQ(fresh.fake.console.output, expected);
  }
}

TEST_F(CommandLineTest, EveryFlagLetterSetsOnlyItsFlagInEitherCaseAndWithEitherLead) {
  // Walking the parser's own table brings a newly added flag letter under this test without a
  // change here. Letters with another action are skipped.
  for (const OptionLetter& option : kOptionLetters) {
    if (option.action != OptionAction::kSetFlag) continue;
    const std::string lower = std::string("-") + option.letter;
    // This works for lower-case table letters alone: q minus a plus A gives Q.
    const std::string upper = std::string("/") + static_cast<char>(option.letter - 'a' + 'A');
    for (const std::string& argument : {lower, upper, lower + "anything"}) {
      SCOPED_TRACE(argument);
      ServerMachine fresh;
      catalog::Catalogue no_catalogue{fresh.fake.dos, fresh.fake.console, fresh.context.messages};
      ASSERT_EQ(ReadCommandLine(fresh.context, no_catalogue, std::vector{argument.c_str()}),
                CommandLineResult::kServe);
      options::ServerOptions expected;
      // The flag is a pointer to member, so one line sets whichever option the letter stands for,
      // and the rest keep their defaults. A letter that also touches another flag then fails a
      // comparison below. A new flag in ServerOptions needs its own comparison line.
      expected.*(option.flag) = 1;
      const options::ServerOptions& got = fresh.context.options;
      EXPECT_EQ(got.Loopback, expected.Loopback);
      EXPECT_EQ(got.Verbose, expected.Verbose);
      EXPECT_EQ(got.Slow, expected.Slow);
      EXPECT_EQ(got.Quiet, expected.Quiet);
      EXPECT_EQ(got.Chirps, expected.Chirps);
      EXPECT_EQ(got.CtrlZOnSuccess, expected.CtrlZOnSuccess);
      EXPECT_EQ(got.ComPort, 0);
      EXPECT_EQ(fresh.fake.console.output, "");
    }
  }
}

TEST_F(CommandLineTest, QuietSlowAndVerboseInAnyOrder) {
  std::vector<const char*> arguments = {"-q", "-s", "-v"};
  // next_permutation stops after the last order, so starting from sorted arguments is what yields
  // all 3! = 6. Both calls must use the same comparison by text; comparing the pointers would
  // order them by address.
  std::sort(arguments.begin(), arguments.end(),
            [](const char* a, const char* b) { return std::string(a) < std::string(b); });
  do {
    ServerMachine fresh;
    catalog::Catalogue no_catalogue{fresh.fake.dos, fresh.fake.console, fresh.context.messages};
    ASSERT_EQ(ReadCommandLine(fresh.context, no_catalogue, arguments), CommandLineResult::kServe);
    EXPECT_EQ(fresh.context.options.Quiet, 1);
    EXPECT_EQ(fresh.context.options.Slow, 1);
    EXPECT_EQ(fresh.context.options.Verbose, 1);
    EXPECT_EQ(fresh.context.options.Chirps, 0);
  } while (std::next_permutation(
      arguments.begin(), arguments.end(),
      [](const char* a, const char* b) { return std::string(a) < std::string(b); }));
}

TEST_F(CommandLineTest, WordAfterTheLetterIsNotLookedAt) {
  // The letter directly after the lead decides: -verbose is v, whereas --verbose has a second dash
  // there and is refused as unknown.
  EXPECT_EQ(Read({"-quiet", "-verbose"}), CommandLineResult::kServe);
  EXPECT_EQ(Options().Quiet, 1);
  EXPECT_EQ(Options().Verbose, 1);
  EXPECT_EQ(Options().Slow, 0);
}

TEST_F(CommandLineTest, LoneDriveSelectsItAndChangesNoDirectory) {
  // Drive D starts out in WORK, so a parser that went to the root along with the drive would be
  // caught.
  Dos().current_directory[kDriveD] = "WORK";
  EXPECT_EQ(Read({"d:"}), CommandLineResult::kServe);
  EXPECT_EQ(Dos().current_drive, kDriveD);
  EXPECT_EQ(Dos().current_directory[kDriveD], "WORK");
  EXPECT_EQ(Output(), "");
}

TEST_F(CommandLineTest, MissingDriveLeavesTheCurrentOneWithoutAMessage) {
  // A missing drive alone is no error: the server still starts, on the drive it had.
  EXPECT_EQ(Read({"Q:"}), CommandLineResult::kServe);
  EXPECT_EQ(Dos().current_drive, kDriveC);
  EXPECT_EQ(Output(), "");
}

TEST_F(CommandLineTest, DriveAndPathSelectsBoth) {
  EXPECT_EQ(Read({"D:\\WORK"}), CommandLineResult::kServe);
  EXPECT_EQ(Dos().current_drive, kDriveD);
  EXPECT_EQ(Dos().current_directory[kDriveD], "WORK");
}

struct PathCase {
  const char* argument;
  std::string output;
};

TEST_F(CommandLineTest, FailedDirectoryChangeNamesTheFirstCharacterUpperCased) {
  // The message puts the argument's first character where a drive letter belongs, whatever it is:
  // \NOWHERE is reported as \: and notes as N:.
  const PathCase cases[] = {
      {"D:\\NOTES", "Error: Cannot select drive D:.\n\a"},
      {"d:\\notes", "Error: Cannot select drive D:.\n\a"},
      {"\\NOWHERE", "Error: Cannot select drive \\:.\n\a"},
      {"notes", "Error: Cannot select drive N:.\n\a"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.argument);
    ServerMachine fresh;
    // Drive D exists here but without a NOTES folder, so it is the directory change that fails and
    // not the drive.
    fresh.fake.dos.AddDrive(kDriveD);
    catalog::Catalogue no_catalogue{fresh.fake.dos, fresh.fake.console, fresh.context.messages};
    EXPECT_EQ(ReadCommandLine(fresh.context, no_catalogue, std::vector{c.argument}),
              CommandLineResult::kStop);
    EXPECT_EQ(fresh.fake.console.output, c.output);
  }
}

TEST_F(CommandLineTest, ErrorLeavesWhatEarlierArgumentsChangedAndIgnoresTheRest) {
  // D: takes effect, -c9 stops with message 1, and neither -q nor C: is read. The drive change is
  // not undone.
  EXPECT_EQ(Read({"D:", "-c9", "-q", "C:"}), CommandLineResult::kStop);
  EXPECT_EQ(Dos().current_drive, kDriveD);
  EXPECT_EQ(Options().Quiet, 0);
  EXPECT_EQ(Output(), ServerMachine::Message(1));
}

TEST_F(CommandLineTest, LanguageWithoutCatalogueEndsTheProgram) {
  // The failed language stops the reading at once, so the -q after it must leave Quiet at 0.
  EXPECT_EQ(Read({"-l=german", "-q"}), CommandLineResult::kStop);
  EXPECT_EQ(Output(), "Error: Message file not found.\n");
  EXPECT_EQ(Options().Quiet, 0);
}

// Adds an opened catalogue with two languages, each giving its own text for message 5, so the text
// found shows which language was loaded.
class CatalogueCommandLineTest : public CommandLineTest {
 protected:
  CatalogueCommandLineTest() {
    file = Dos().AddHostFile("/opt/torbel/TORBEL.MSG",
                             "<english>\r\n5 = Running on COM%d.\r\n"
                             "<german>\r\n5 = Auf COM%d.\r\n");
    // ASSERT_EQ returns from its function with a value-less return and cannot be used in a
    // constructor, so EXPECT_EQ has to do.
    EXPECT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", Dos().ProgramPath()), 0);
  }
  // Shared with the fake disk, so a test can read what the parser wrote back to the catalogue.
  std::shared_ptr<fake::StoredFile> file;
};

TEST_F(CatalogueCommandLineTest, LanguageIsLoadedAndRecordedAsTheDefault) {
  EXPECT_EQ(Read({"-l=german", "-q"}), CommandLineResult::kServe);
  const std::string* text = machine.context.messages.LookupMessage(5);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "Auf COM%d.");
  // The choice is written to the end of the file itself, as a line with CR LF.
  EXPECT_TRUE(file->data.ends_with("<default=german>\r\n")) << file->data;
  EXPECT_EQ(Options().Quiet, 1);
  EXPECT_EQ(Output(), "");
}

TEST_F(CatalogueCommandLineTest, UnknownLanguageEndsTheProgram) {
  EXPECT_EQ(Read({"-l=french"}), CommandLineResult::kStop);
  EXPECT_EQ(Output(), "Error: Language not defined in TORBEL.MSG\n");
  // The name must be checked before it is recorded; otherwise an unknown language would stay
  // behind as the default.
  EXPECT_EQ(file->data.find("<default="), std::string::npos);
}

}  // namespace
}  // namespace torbel::server
