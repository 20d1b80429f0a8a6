// SPDX-License-Identifier: GPL-3.0-or-later
// H, M, X and K against the built server: what the device receives for each outcome, and what
// the drive's folder holds afterwards; with -z the Ctrl-Z in place of a silent success.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/files_e2e/files_session.h"

namespace torbel::files_e2e {
namespace {

namespace fs = std::filesystem;

TEST(ManagementE2e, HReportsAndChangesTheCurrentDirectory) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  fs::create_directories(session.drive() + "/WORK/INNER");
  const std::vector<Step> steps = {
      {'H', "", "C:\\"},
      {'H', "WORK", ""},
      {'H', "", "C:\\WORK"},
      {'H', "INNER", ""},
      {'H', "", "C:\\WORK\\INNER"},
      {'H', "NOSUCH", "-"},
      {'H', "", "C:\\WORK\\INNER"},
      {'H', "\\", ""},
      {'H', "", "C:\\"},
      {'H', "c:\\work", ""},  // the argument line is upper-cased
      {'H', "", "C:\\WORK"},
      {'H', "C:", ""},
      {'H', "", "C:\\"},
  };
  EXPECT_EQ(RunSteps(session, steps), "");
}

TEST(ManagementE2e, MCreatesADirectoryOnceThenReportsPlus) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  fs::create_directory(session.drive() + "/OLD");
  const std::vector<Step> steps = {
      {'M', "NEW", ""},  {'M', "NEW", "+"},           {'M', "NEW\\DEEPER", ""},
      {'M', "OLD", "+"}, {'M', "NOSUCH\\CHILD", "+"},
  };
  EXPECT_EQ(RunSteps(session, steps), "");
  EXPECT_TRUE(fs::is_directory(session.drive() + "/NEW"));
  EXPECT_TRUE(fs::is_directory(session.drive() + "/NEW/DEEPER"));
  EXPECT_FALSE(HostExists(session.drive() + "/NOSUCH"));
}

TEST(ManagementE2e, XRemovesOnlyEmptyDirectories) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  fs::create_directory(session.drive() + "/EMPTY");
  fs::create_directory(session.drive() + "/FULL");
  WriteHostFile(session.drive() + "/FULL/KEEP.TXT", "kept");
  WriteHostFile(session.drive() + "/FILE.TXT", "a file");
  const std::vector<Step> steps = {
      {'X', "EMPTY", ""},     {'X', "EMPTY", "-"}, {'X', "MISSING", "-"},
      {'X', "FILE.TXT", "/"}, {'X', "FULL", "/"},
  };
  EXPECT_EQ(RunSteps(session, steps), "");
  EXPECT_FALSE(HostExists(session.drive() + "/EMPTY"));
  EXPECT_EQ(ReadHostFile(session.drive() + "/FILE.TXT"), "a file");
  EXPECT_EQ(ReadHostFile(session.drive() + "/FULL/KEEP.TXT"), "kept");
}

TEST(ManagementE2e, KDeletesOnlyTheFilesThatMatch) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  fs::create_directory(session.drive() + "/SUB");
  for (const char* name : {"A.TXT", "B.TXT", "C.DOC", "TXT", "SUB/D.TXT", "SUB/E.DOC"}) {
    WriteHostFile(session.drive() + "/" + name, name);
  }
  const std::vector<Step> steps = {
      {'K', "*.TXT", ""},      {'K', "*.TXT", "#"}, {'K', "", "#"},      {'K', "NOSUCH.*", "#"},
      {'K', "SUB\\*.DOC", ""}, {'K', "SUB\\", ""},  {'K', "SUB\\", "#"},
  };
  EXPECT_EQ(RunSteps(session, steps), "");
  EXPECT_EQ(HostEntries(session.drive()), (std::vector<std::string>{"C.DOC", "SUB", "TXT"}));
  EXPECT_TRUE(HostEntries(session.drive() + "/SUB").empty());
  EXPECT_EQ(ReadHostFile(session.drive() + "/C.DOC"), "C.DOC");
}

TEST(ManagementE2e, CtrlZOptionMarksEverySuccessOfHKMXAndNoFailure) {
  FilesSession session({"-q", "-z"});
  ASSERT_TRUE(session.started()) << session.server().console();
  WriteHostFile(session.drive() + "/A.TXT", "a");
  const std::vector<Step> steps = {
      {'H', "", "C:\\\x1a"},    {'M', "NEW", "\x1a"}, {'M', "NEW", "+"},   {'H', "NEW", "\x1a"},
      {'H', "", "C:\\NEW\x1a"}, {'H', "NOSUCH", "-"}, {'H', "C:", "\x1a"}, {'K', "*.TXT", "\x1a"},
      {'K', "*.TXT", "#"},      {'X', "NEW", "\x1a"}, {'X', "NEW", "-"},
  };
  EXPECT_EQ(RunSteps(session, steps), "");
  EXPECT_EQ(HostEntries(session.drive()), std::vector<std::string>{});
}

// ".\" repeated: a path that names the current directory however often it repeats.
std::string Dots(int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += ".\\";
  return text;
}

struct OverlongCase {
  const char* what;
  char letter;
  std::string argument;
  bool stream;  // S and T: the device sends a stream after the line
  std::string answer;
};

// An argument line over 80 characters is refused by the commands that change the drive, with
// their failure reply and nothing done; cut to 80 it would name something else. H and the
// commands that only read still take the first 80 characters. Before each request the drive
// holds OLD.TXT, KEEP, NOTE (with "note") and the empty directories EMPT and WORK.
TEST(ManagementE2e, AnArgumentLineOverEightyCharactersChangesNothing) {
  // clang-format off
  const OverlongCase cases[] = {
      {"K whose cut line ends in a backslash",   'K', Dots(40) + "OLD.TXT", false, "#"},
      {"K cut to another file's name",           'K', Dots(38) + "KEEP" + ".TXT", false, "#"},
      {"X cut to an empty directory's name",     'X', Dots(38) + "EMPT" + "Y", false, "-"},
      {"M cut to a name that could be made",     'M', Dots(38) + "NEWD" + "IR", false, "+"},
      {"S cut to a new name",                    'S', Dots(38) + "FRES" + "H.TXT", true, "&"},
      {"T cut to an existing file's name",       'T', Dots(38) + "NOTE" + "S.TXT", true, "&"},
      {"X of exactly 80 characters",             'X', Dots(38) + "EMPT", false, ""},
      {"L keeps the cut",                        'L', Dots(38) + "KEEP" + ".TXT", false, "kept\x1a"},
  };
  // clang-format on
  for (const OverlongCase& row : cases) {
    SCOPED_TRACE(row.what);
    FilesSession session;
    ASSERT_TRUE(session.started()) << session.server().console();
    WriteHostFile(session.drive() + "/OLD.TXT", "old");
    WriteHostFile(session.drive() + "/KEEP", "kept");
    WriteHostFile(session.drive() + "/NOTE", "note");
    fs::create_directory(session.drive() + "/EMPT");
    fs::create_directory(session.drive() + "/WORK");
    const std::vector<std::string> before = HostEntries(session.drive());
    ASSERT_TRUE(session.Request(row.letter, row.argument));
    if (row.stream) {
      ASSERT_TRUE(session.SendStream("\x05KOLD.TXT\rdata"));
    }
    EXPECT_EQ(Visible(row.stream ? session.Reply() : session.Answer()), Visible(row.answer));
    if (row.answer.empty()) {
      EXPECT_FALSE(HostExists(session.drive() + "/EMPT"));
      continue;
    }
    EXPECT_EQ(HostEntries(session.drive()), before);
    EXPECT_EQ(ReadHostFile(session.drive() + "/OLD.TXT"), "old");
    EXPECT_EQ(ReadHostFile(session.drive() + "/KEEP"), "kept");
    EXPECT_EQ(ReadHostFile(session.drive() + "/NOTE"), "note");
    EXPECT_EQ(RunSteps(session, {{'H', "", "C:\\"}}), "") << "the stream was read to its end";
  }
}

TEST(ManagementE2e, HTakesTheFirstEightyCharactersOfALongerLine) {
  FilesSession session({"-q", "-v"});
  ASSERT_TRUE(session.started()) << session.server().console();
  fs::create_directory(session.drive() + "/WORK");
  const std::string kept = Dots(38) + "WORK";
  EXPECT_EQ(RunSteps(session, {{'H', kept + "XY", ""}, {'H', "", "C:\\WORK"}}), "");
  EXPECT_TRUE(session.server().WaitForConsole("Changing to " + kept + "\n"));
}

}  // namespace
}  // namespace torbel::files_e2e
