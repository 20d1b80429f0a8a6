// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_locks/uucp_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace torbel::host {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so a missing lock shows up as
// a failed comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so Take finds the whole text. An existing file is cut to nothing first.
void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The PID of a process that has ended.
pid_t EndedPid() {
  const pid_t child = fork();
  // _exit skips the exit handlers and stream buffers copied from the test program, which exit
  // would run and flush a second time.
  if (child == 0) _exit(0);
  // Until the child is reaped it is a zombie, and its PID still counts as existing.
  waitpid(child, nullptr, 0);
  return child;
}

class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "uucp-lock-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X in place, so it needs a buffer it may change;
    // pattern holds the real folder afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path LockPath() const { return folder_ / "LCK..ttyQ7"; }

  fs::path folder_;
  const std::string device_ = "/dev/ttyQ7";
};

TEST(UucpLockFormat, PidIsTenCharactersRightAlignedAndALineFeed) {
  // 1234 has four digits, so six spaces bring it to ten characters; 4194304 has seven and gets
  // three.
  EXPECT_EQ(FormatLockPid(1234), "      1234\n");
  EXPECT_EQ(FormatLockPid(4194304), "   4194304\n");
}

TEST(UucpLockFormat, PidsAreReadInTheFormsOtherProgramsWrite) {
  const int binary = 4321;
  // The binary form is the raw bytes of an int in the machine's own order, without a line feed:
  // 4321 is 0x10E1, so E1 10 00 00 on a little-endian machine.
  const std::string binary_text(reinterpret_cast<const char*>(&binary), sizeof binary);
  struct Case {
    std::string text;
    bool ok;
    pid_t pid;
  };
  // Zero and negative numbers name no single process to kill(), and 99999999999 does not fit a
  // 32-bit pid_t.
  const Case cases[] = {
      {"      1234\n", true, 1234}, {"1234\n", true, 1234}, {"  77  ", true, 77},
      {binary_text, true, 4321},    {"", false, 0},         {"\n", false, 0},
      {"     0\n", false, 0},       {"    -5\n", false, 0}, {"12ab\n", false, 0},
      {"99999999999\n", false, 0},  {"1 2\n", false, 0},
  };
  for (const Case& c : cases) {
    pid_t pid = 0;
    EXPECT_EQ(ParseLockPid(c.text, pid), c.ok) << c.text;
    // The test asks nothing of pid after a refusal, so it is compared only on success.
    if (c.ok) {
      EXPECT_EQ(pid, c.pid) << c.text;
    }
  }
}

TEST(UucpLockFormat, NameIsTheDevicesBaseNameWithLinksResolved) {
  EXPECT_EQ(LockFileName("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(LockFileName("/dev/serial/none/ttyUSB9"), "LCK..ttyUSB9");
  EXPECT_EQ(LockFileName("ttyACM0"), "LCK..ttyACM0");
  const fs::path link = fs::temp_directory_path() / ("lock-link-" + std::to_string(getpid()));
  // create_symlink throws if the name exists, so a link left by an earlier run with the same PID
  // has to go first.
  fs::remove(link);
  fs::create_symlink("/dev/null", link);
  EXPECT_EQ(LockFileName(link.string()), "LCK..null");
  fs::remove(link);
}

TEST(UucpLockFormat, PseudoTerminalsTakeNoLock) {
  EXPECT_FALSE(DeviceTakesLock("/dev/pts/3"));
  EXPECT_TRUE(DeviceTakesLock("/dev/ttyS0"));
  EXPECT_TRUE(DeviceTakesLock("/dev/ttyUSB0"));
}

TEST(UucpLockFormat, LockFolderIsTheConfiguredOneOrTheSystems) {
  EXPECT_EQ(LockFolder("/srv/locks"), "/srv/locks");
  const std::string system = LockFolder("");
  EXPECT_EQ(system, LockFolder(nullptr));
  // The expected folder depends on the machine running the test: /run/lock is preferred, and
  // /var/lock counts only where the first is missing.
  if (fs::is_directory("/run/lock")) {
    EXPECT_EQ(system, "/run/lock");
  } else if (fs::is_directory("/var/lock")) {
    EXPECT_EQ(system, "/var/lock");
  } else {
    EXPECT_EQ(system, "");
  }
}

TEST_F(UucpLockTest, LockHoldsOurPidWhileHeldAndGoesWithIt) {
  {
    LockAttempt attempt = UucpLock::Take(folder_.string(), device_);
    // The lock is released when this pointer goes at the closing brace. The outcome and file name
    // stay in attempt and can still be read after the move.
    auto lock = std::move(attempt.lock);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::kTaken);
    EXPECT_EQ(attempt.file, LockPath().string());
    EXPECT_EQ(ReadFile(LockPath()), FormatLockPid(getpid()));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "no temporary file is left";
  }
  EXPECT_FALSE(fs::exists(LockPath()));
}

TEST_F(UucpLockTest, LiveLockOfAnotherProcessMakesTheDeviceBusy) {
  // The parent is a running process other than ours, which a made-up PID could not promise.
  const std::string theirs = FormatLockPid(getppid());
  WriteFile(LockPath(), theirs);
  const LockAttempt attempt = UucpLock::Take(folder_.string(), device_);
  EXPECT_EQ(attempt.lock, nullptr);
  EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::kHeld);
  EXPECT_EQ(attempt.holder, getppid());
  EXPECT_EQ(ReadFile(LockPath()), theirs);
}

TEST_F(UucpLockTest, LockNamingNoProcessIsLeftAlone) {
  WriteFile(LockPath(), "garbage\n");
  const LockAttempt attempt = UucpLock::Take(folder_.string(), device_);
  EXPECT_EQ(attempt.lock, nullptr);
  EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::kHeld);
  // With no PID to test, the lock cannot be shown to be stale, so it counts as held, and holder 0
  // says that nobody could be named.
  EXPECT_EQ(attempt.holder, 0);
  EXPECT_EQ(ReadFile(LockPath()), "garbage\n");
}

TEST_F(UucpLockTest, StaleLockIsReplacedByOurs) {
  const pid_t gone = EndedPid();
  // A dead PID must be recognised in both the text and the binary form. The lock taken in one pass
  // is released at the end of that pass, before the next stale file is written.
  for (const std::string& stale :
       {FormatLockPid(gone), std::string(reinterpret_cast<const char*>(&gone), sizeof gone)}) {
    WriteFile(LockPath(), stale);
    LockAttempt attempt = UucpLock::Take(folder_.string(), device_);
    auto lock = std::move(attempt.lock);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::kTaken);
    EXPECT_EQ(ReadFile(LockPath()), FormatLockPid(getpid()));
  }
}

// A killed server whose PID has come round again left its temporary behind.
TEST_F(UucpLockTest, TemporaryLeftUnderOurPidDoesNotKeepUsOut) {
  const fs::path temporary = folder_ / ("LTMP." + std::to_string(getpid()));
  WriteFile(temporary, "        12\n");
  LockAttempt attempt = UucpLock::Take(folder_.string(), device_);
  auto lock = std::move(attempt.lock);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::kTaken);
  EXPECT_EQ(ReadFile(LockPath()), FormatLockPid(getpid()));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(UucpLockTest, LockRemovedByAnotherProgramIsNotRemovedAgain) {
  LockAttempt attempt = UucpLock::Take(folder_.string(), device_);
  auto lock = std::move(attempt.lock);
  ASSERT_NE(lock, nullptr);
  const std::string theirs = FormatLockPid(getppid());
  WriteFile(LockPath(), theirs);  // broken and taken over meanwhile
  // WriteFile rewrote the same file in place, so its path and inode are unchanged. Only the PID
  // inside tells the release that the lock is no longer ours.
  lock.reset();
  EXPECT_EQ(ReadFile(LockPath()), theirs);
}

TEST_F(UucpLockTest, FolderThatTakesNoLockIsReported) {
  const LockAttempt attempt = UucpLock::Take((folder_ / "missing").string(), device_);
  EXPECT_EQ(attempt.lock, nullptr);
  // A folder that cannot hold the file is kept apart from kHeld, where another program is the
  // reason. The failed call and its errno come along for the message.
  EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::kNotWritten);
  EXPECT_TRUE(attempt.error.Is("open", ENOENT)) << attempt.error.call;
}

}  // namespace
}  // namespace torbel::host
