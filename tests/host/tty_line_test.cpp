// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/tty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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

// A regular file can be opened, so the attempt gets past open and ends where terminal settings are
// first asked for.
TEST(TtyLine, AFileThatIsNoTerminalFailsAtItsSettings) {
  char path[] = "/tmp/tty-line-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed, since OpenDevice opens the path itself.
  close(fd);
  const TtyLine::Opened opened = TtyLine::OpenDevice(path, B19200);
  unlink(path);
  EXPECT_EQ(opened.value, nullptr);
  EXPECT_TRUE(opened.error.Is("tcgetattr", ENOTTY));
  EXPECT_FALSE(TtyLine::Busy(opened.error));
}

// A flock belongs to the open file description, not to the process, so a second open of the slave
// in this same process conflicts just as another program's would.
TEST(TtyLine, ADeviceAnotherProgramLocksIsBusy) {
  testing::PtyPair pty;
  const int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  const TtyLine::Opened opened = TtyLine::OpenDevice(pty.slave, B19200);
  // The lock has to last until OpenDevice has returned; closing the descriptor lets it go.
  close(other);
  EXPECT_EQ(opened.value, nullptr);
  EXPECT_TRUE(opened.error.Is("flock", EWOULDBLOCK));
  EXPECT_TRUE(TtyLine::Busy(opened.error));
}

// Busy judges the call and the errno together: EBUSY counts from open but not from tcsetattr, and
// a flock cut short by EINTR says nothing about a holder.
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
  // A false result means no error. The speed is given both as the termios constant and as the
  // plain number.
  EXPECT_FALSE(opened.value->SetSpeed(LineSpeed{B38400, 38400}));
}

// Reads and writes give the count, or the call that failed with its errno: nothing to read is
// read's EAGAIN, a line whose other end went away fails write with EIO.
TEST(TtyLine, ReadsAndWritesGiveTheCountOrTheCallThatFailed) {
  testing::PtyPair pty;
  TtyLine::Opened opened = TtyLine::OpenDevice(pty.slave, B19200);
  ASSERT_TRUE(opened) << opened.error.call << ": " << ErrorText(opened.error);
  TtyLine& line = *opened.value;
  uint8_t buffer[16];

  // The other end has sent nothing yet, so this read must return at once instead of blocking.
  const SysResult<size_t> nothing = line.Read(buffer, sizeof buffer);
  EXPECT_EQ(nothing.value, 0u);
  EXPECT_TRUE(nothing.error.Is("read", EAGAIN));

  const uint8_t sent[] = {'a', 'b', 'c'};
  const SysResult<size_t> written = line.Write(sent, sizeof sent);
  EXPECT_FALSE(written.error);
  EXPECT_EQ(written.value, 3u);
  EXPECT_EQ(pty.Read(3), "abc");

  pty.Write("xy");
  // Read does not wait, so poll gives the bytes up to five seconds to arrive. "xy" has no newline,
  // so they become readable only if the line is not in canonical mode.
  pollfd p = {line.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  const SysResult<size_t> got = line.Read(buffer, sizeof buffer);
  EXPECT_FALSE(got.error);
  ASSERT_EQ(got.value, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.value), "xy");

  // Closing the master hangs up the slave, whose descriptor stays open but can no longer be
  // written to.
  pty.CloseMaster();
  const SysResult<size_t> lost = line.Write(sent, sizeof sent);
  EXPECT_EQ(lost.value, 0u);
  EXPECT_TRUE(lost.error.Is("write", EIO)) << lost.error.call << " " << lost.error.error;
}

}  // namespace
}  // namespace torbel::host
