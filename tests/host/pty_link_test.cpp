// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/pty_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "port_locks/pty_lock.h"
#include "tests/host/host_test_support.h"

namespace torbel::host {
namespace {

namespace fs = std::filesystem;
using testing::PtyPair;

class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pty-link-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    link_ = folder_ / "COM1";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<PtyLink> Make(LinkAttempt& attempt) {
    attempt = PtyLink::Make(link_.string(), pty_.slave, folder_.string());
    return std::move(attempt.link);
  }

  fs::path folder_;
  fs::path link_;
  PtyPair pty_;
};

TEST_F(PtyLinkTest, LinkLeadsToTheSlaveWhileHeldAndGoesWithIt) {
  {
    LinkAttempt attempt;
    auto link = Make(attempt);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(attempt.outcome, LinkAttempt::Outcome::kMade);
    EXPECT_EQ(fs::read_symlink(link_), pty_.slave);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}

TEST_F(PtyLinkTest, StaleLinksAreReplaced) {
  const char* stale[] = {"/dev/pts/999999", nullptr};  // gone; a slave nobody locks
  PtyPair unlocked;
  stale[1] = unlocked.slave.c_str();
  for (const char* target : stale) {
    fs::create_symlink(target, link_);
    LinkAttempt attempt;
    auto link = Make(attempt);
    ASSERT_NE(link, nullptr) << target;
    EXPECT_EQ(fs::read_symlink(link_), pty_.slave);
  }
}

// A killed server leaves its lock file with its PID, but the kernel let its flock go: the file
// is free, not "in use", and the next server takes it.
TEST_F(PtyLinkTest, TheLockFileOfAKilledServerIsFreeAndTaken) {
  const pid_t server = fork();
  if (server == 0) {
    PtyLockAttempt lock = PtyLock::Take(folder_.string(), pty_.slave);
    kill(getpid(), SIGKILL);
    _exit(lock.lock ? 0 : 1);
  }
  ASSERT_GT(server, 0);
  int status = 0;
  ASSERT_EQ(waitpid(server, &status, 0), server);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_TRUE(fs::exists(folder_ / PtyLockName(pty_.slave)));
  pid_t holder = 0;
  EXPECT_FALSE(PtyLock::Held(folder_.string(), pty_.slave, holder));
  const PtyLockAttempt lock = PtyLock::Take(folder_.string(), pty_.slave);
  ASSERT_NE(lock.lock, nullptr) << lock.error.error;
  EXPECT_TRUE(PtyLock::Held(folder_.string(), pty_.slave, holder));
  EXPECT_EQ(holder, getpid());
}

// A server killed on a pty leaves its link; the kernel gives the same number to the next
// server, which holds that slave's lock itself by the time it makes the link: the link is stale,
// not "in use".
TEST_F(PtyLinkTest, AStaleLinkToTheSlaveThisServerGotAgainIsReplaced) {
  pid_t holder = 0;
  const PtyLockAttempt own = PtyLock::Take(folder_.string(), pty_.slave);
  ASSERT_NE(own.lock, nullptr) << own.error.error;
  fs::create_symlink(pty_.slave, link_);
  LinkAttempt attempt;
  auto link = Make(attempt);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(attempt.outcome, LinkAttempt::Outcome::kMade);
  EXPECT_EQ(fs::read_symlink(link_), pty_.slave);
  EXPECT_TRUE(PtyLock::Held(folder_.string(), pty_.slave, holder));
  EXPECT_EQ(holder, getpid());
}

// The running server is told by its PtyLock, not by a lock on the slave, which a device
// program may hold (picocom, tio).
TEST_F(PtyLinkTest, LinkToTheVirtualPortOfARunningServerIsRefused) {
  PtyPair other;
  pid_t holder = 0;
  {
    PtyLockAttempt served = PtyLock::Take(folder_.string(), other.slave);
    ASSERT_NE(served.lock, nullptr) << served.error.error;
    fs::create_symlink(other.slave, link_);
    LinkAttempt attempt;
    EXPECT_EQ(Make(attempt), nullptr);
    EXPECT_EQ(attempt.outcome, LinkAttempt::Outcome::kInUse);
    EXPECT_EQ(fs::read_symlink(link_), other.slave);
    // A second taker sees the holder's PID; the file goes with the lock.
    const PtyLockAttempt second = PtyLock::Take(folder_.string(), other.slave);
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_FALSE(second.error);
    EXPECT_EQ(second.holder, getpid());
    EXPECT_TRUE(PtyLock::Held(folder_.string(), other.slave, holder));
  }
  EXPECT_FALSE(fs::exists(folder_ / PtyLockName(other.slave)));
  EXPECT_FALSE(PtyLock::Held(folder_.string(), other.slave, holder));
  // A device program's flock on the slave does not make it a server's.
  const int device = open(other.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(device, 0);
  ASSERT_EQ(flock(device, LOCK_EX | LOCK_NB), 0);
  LinkAttempt attempt;
  auto link = Make(attempt);
  EXPECT_NE(link, nullptr);
  EXPECT_EQ(fs::read_symlink(link_), pty_.slave);
  close(device);
}

TEST_F(PtyLinkTest, APtyLockThatCannotBeMadeNamesTheCallAndNoHolder) {
  const PtyLockAttempt attempt = PtyLock::Take((folder_ / "missing").string(), pty_.slave);
  EXPECT_EQ(attempt.lock, nullptr);
  EXPECT_EQ(attempt.holder, 0);
  EXPECT_TRUE(attempt.error.Is("open", ENOENT)) << attempt.error.call;
}

TEST_F(PtyLinkTest, OtherKindsOfFileAreLeftAlone) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
  };
  const Case cases[] = {
      {"file", [](const fs::path& p) { std::ofstream(p) << "keep"; }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"link elsewhere", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
  };
  for (const Case& c : cases) {
    c.make(link_);
    LinkAttempt attempt;
    EXPECT_EQ(Make(attempt), nullptr) << c.name;
    EXPECT_EQ(attempt.outcome, LinkAttempt::Outcome::kNotALink) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(link_))) << c.name;
    fs::remove_all(link_);
  }
  std::ofstream(link_) << "keep";
  LinkAttempt attempt;
  EXPECT_EQ(Make(attempt), nullptr);
  std::ifstream in(link_);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

// The failure names the step: nothing to look at and no folder to link in, or a path that
// cannot even be looked at.
TEST_F(PtyLinkTest, MissingFolderIsAFailureOfTheStepThatFailed) {
  std::ofstream(folder_ / "file") << "keep";
  // clang-format off
  const struct { const char* path; const char* call; int error; } cases[] = {
      {"missing/COM1", "symlink", ENOENT},
      {"file/COM1", "lstat", ENOTDIR},
  };
  // clang-format on
  for (const auto& c : cases) {
    link_ = folder_ / c.path;
    LinkAttempt attempt;
    EXPECT_EQ(Make(attempt), nullptr) << c.path;
    EXPECT_EQ(attempt.outcome, LinkAttempt::Outcome::kFailed) << c.path;
    EXPECT_TRUE(attempt.error.Is(c.call, c.error))
        << c.path << ": " << (attempt.error.call ? attempt.error.call : "-") << " "
        << attempt.error.error;
  }
}

TEST_F(PtyLinkTest, LinkReplacedByAnotherProgramIsNotRemoved) {
  LinkAttempt attempt;
  auto link = Make(attempt);
  ASSERT_NE(link, nullptr);
  fs::remove(link_);
  fs::create_symlink("/dev/null", link_);
  link.reset();
  EXPECT_EQ(fs::read_symlink(link_), "/dev/null");
}

}  // namespace
}  // namespace torbel::host
