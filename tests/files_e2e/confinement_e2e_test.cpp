// SPDX-License-Identifier: GPL-3.0-or-later
// The device reaches nothing outside the drive's folder: not through "..", not through
// symbolic links placed in the folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/files_e2e/files_session.h"

namespace torbel::files_e2e {
namespace {

namespace fs = std::filesystem;

// Asks a running server for paths that lead out of its drive folder, then checks both the replies
// and the host's files. SetUp plants a bait file and a folder beside the drive, so that a path
// which did get out would find something to read, enter or delete. Two tests pass a list of steps
// to RunSteps and expect an empty string back, while the last one sends its request and stream
// itself.
class ConfinementE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.started()) << session_.server().console();
    WriteHostFile(bait(), "outside the drive");
    fs::create_directory(session_.outer() + "/OUTDIR");
    // Without a file in OUTDIR, K on OUTDIR\*.* would find nothing to delete and its '#' would
    // prove nothing.
    WriteHostFile(session_.outer() + "/OUTDIR/B.TXT", "outside too");
  }
  std::string bait() const { return session_.outer() + "/BAIT.TXT"; }

  FilesSession session_;
};

TEST_F(ConfinementE2e, DotDotAtTheRootReachesNothingAbove) {
  const std::vector<Step> steps = {
      {'K', "..\\*.*", "#"},      {'K', "..\\", "#"},       {'K', "\\..\\BAIT.TXT", "#"},
      {'L', "..\\BAIT.TXT", "#"}, {'H', "..", "-"},         {'H', "..\\OUTDIR", "-"},
      {'H', "", "C:\\"},          {'X', "..\\OUTDIR", "-"}, {'M', "..\\MADE", "+"},
  };
  EXPECT_EQ(RunSteps(session_, steps), "");
  EXPECT_EQ(ReadHostFile(bait()), "outside the drive");
  EXPECT_EQ(ReadHostFile(session_.outer() + "/OUTDIR/B.TXT"), "outside too");
  // Comparing the whole listing also catches a MADE folder created beside the drive.
  EXPECT_EQ(HostEntries(session_.outer()),
            (std::vector<std::string>{"BAIT.TXT", "DRIVE", "OUTDIR"}));
}

TEST_F(ConfinementE2e, SymbolicLinksOutOfTheDriveAreRefused) {
  fs::create_symlink("/etc/passwd", session_.drive() + "/PASSWD.TXT");
  fs::create_symlink(bait(), session_.drive() + "/BAIT.TXT");
  fs::create_symlink("/etc", session_.drive() + "/ETC");
  fs::create_symlink(session_.outer() + "/OUTDIR", session_.drive() + "/OUTDIR");
  const std::vector<Step> steps = {
      {'L', "PASSWD.TXT", "#"},  {'L', "BAIT.TXT", "#"},     {'L', "ETC\\PASSWD", "#"},
      {'H', "ETC", "-"},         {'H', "OUTDIR", "-"},       {'H', "", "C:\\"},
      {'K', "OUTDIR\\*.*", "#"}, {'M', "OUTDIR\\MADE", "+"},
  };
  EXPECT_EQ(RunSteps(session_, steps), "");
  // The host is checked as well, since a failure reply alone would not show that nothing was
  // deleted or made.
  EXPECT_EQ(ReadHostFile(session_.outer() + "/OUTDIR/B.TXT"), "outside too");
  EXPECT_FALSE(HostExists(session_.outer() + "/OUTDIR/MADE"));
}

TEST_F(ConfinementE2e, AStreamStoredOverALinkLeavesTheFileOutsideUntouched) {
  fs::create_symlink(bait(), session_.drive() + "/BAIT.TXT");
  ASSERT_TRUE(session_.Request('S', "BAIT.TXT"));
  ASSERT_TRUE(session_.SendStream("overwritten"));
  EXPECT_EQ(Visible(session_.Reply()), "&");
  EXPECT_EQ(ReadHostFile(bait()), "outside the drive");
  // S renames an existing file to .BAK before it stores the new one; here the link must be neither
  // renamed nor replaced.
  EXPECT_TRUE(fs::is_symlink(session_.drive() + "/BAIT.TXT"));
  EXPECT_FALSE(HostExists(session_.drive() + "/BAIT.BAK"));
}

}  // namespace
}  // namespace torbel::files_e2e
