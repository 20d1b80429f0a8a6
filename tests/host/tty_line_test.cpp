// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/tty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/host/host_test_support.h"

namespace torbel::host {
namespace {

TEST(TtyLine, AMissingDeviceNamesTheOpenThatFailed) {
  const TtyLine::Opened opened = TtyLine::OpenDevice("/nonexistent/ttyX", B19200);
  EXPECT_EQ(opened.value, nullptr);
  EXPECT_TRUE(opened.error.Is("open", ENOENT));
  EXPECT_FALSE(TtyLine::Busy(opened.error));
}

TEST(TtyLine, AFileThatIsNoTerminalFailsAtItsSettings) {
  char path[] = "/tmp/tty-line-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const TtyLine::Opened opened = TtyLine::OpenDevice(path, B19200);
  unlink(path);
  EXPECT_EQ(opened.value, nullptr);
  EXPECT_TRUE(opened.error.Is("tcgetattr", ENOTTY));
  EXPECT_FALSE(TtyLine::Busy(opened.error));
}

TEST(TtyLine, ADeviceAnotherProgramLocksIsBusy) {
  testing::PtyPair pty;
  const int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  const TtyLine::Opened opened = TtyLine::OpenDevice(pty.slave, B19200);
  close(other);
  EXPECT_EQ(opened.value, nullptr);
  EXPECT_TRUE(opened.error.Is("flock", EWOULDBLOCK));
  EXPECT_TRUE(TtyLine::Busy(opened.error));
}

TEST(TtyLine, BusyIsTheExclusiveOpenOrTheHeldFlockOnly) {
  // clang-format off
  const struct { SysError failure; bool busy; } cases[] = {
      {{EBUSY, "open"}, true},
      {{EWOULDBLOCK, "flock"}, true},
      {{EBUSY, "tcsetattr"}, false},
      {{EACCES, "open"}, false},
      {{EINTR, "flock"}, false},
      {{}, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(TtyLine::Busy(c.failure), c.busy)
        << (c.failure.call ? c.failure.call : "-") << " " << c.failure.error;
  }
}

TEST(TtyLine, APseudoTerminalOpensAndTakesANewSpeed) {
  TtyLine::Opened opened = TtyLine::OpenPseudo(B19200);
  ASSERT_TRUE(opened) << opened.error.call << ": " << ErrorText(opened.error);
  ASSERT_NE(opened.value, nullptr);
  EXPECT_TRUE(opened.value->is_pseudo());
  EXPECT_FALSE(opened.value->SetSpeed(LineSpeed{B38400, 38400}));
}

}  // namespace
}  // namespace torbel::host
