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

}  // namespace
}  // namespace torbel::files_e2e
