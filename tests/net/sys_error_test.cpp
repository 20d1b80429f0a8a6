// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/sys_error.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace torbel::net {
namespace {

TEST(SysError, NothingFailedIsFalseAndAFailureTrue) {
  EXPECT_FALSE(SysError{});
  EXPECT_TRUE((SysError{ENOENT, "open"}));
}

TEST(SysError, LastTakesTheErrnoTheCallLeft) {
  ASSERT_NE(close(-1), 0);
  const SysError failure = SysError::Last("close");
  EXPECT_EQ(failure.error, EBADF);
  EXPECT_STREQ(failure.call, "close");
}

TEST(SysError, IsNeedsBothTheCallAndTheErrno) {
  const SysError failure{EBUSY, "open"};
  EXPECT_TRUE(failure.Is("open", EBUSY));
  EXPECT_FALSE(failure.Is("flock", EBUSY));
  EXPECT_FALSE(failure.Is("open", EACCES));
  EXPECT_FALSE((SysError{EBUSY, nullptr}.Is("open", EBUSY)));
  EXPECT_FALSE(failure.Is(nullptr, EBUSY));
}

// The console's lines carry strerror's words, whatever the call.
TEST(SysError, TextIsTheErrnosWords) {
  for (const int error : {ENOENT, EACCES, EBUSY, EIO, EROFS, 0}) {
    EXPECT_EQ(ErrorText(SysError{error, "open"}), std::string(strerror(error))) << error;
  }
}

// The resolver's numbers are not errnos: they have words of their own.
TEST(SysError, TheResolversFailureHasTheResolversWords) {
  for (const int code : {EAI_NONAME, EAI_AGAIN, EAI_SERVICE}) {
    EXPECT_EQ(ErrorText(SysError{code, "getaddrinfo"}), std::string(gai_strerror(code))) << code;
  }
}

TEST(SysResult, HoldsTheValueOrTheFailure) {
  const SysResult<std::unique_ptr<int>> made{std::make_unique<int>(7), {}};
  ASSERT_TRUE(made);
  EXPECT_EQ(*made.value, 7);
  const SysResult<std::unique_ptr<int>> failed{nullptr, SysError{EMFILE, "open"}};
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.value, nullptr);
  EXPECT_TRUE(failed.error.Is("open", EMFILE));
}

// A read or write's count is the count; -1 is the call's errno, taken at once, and no count.
TEST(SysResult, MovedIsTheCountOrTheErrnoOfTheCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  uint8_t byte = 'x';
  const SysResult<size_t> wrote = Moved(write(fds[1], &byte, 1), "write");
  EXPECT_TRUE(wrote);
  EXPECT_EQ(wrote.value, 1u);
  close(fds[1]);
  const SysResult<size_t> read_one = Moved(read(fds[0], &byte, 1), "read");
  EXPECT_EQ(read_one.value, 1u);
  const SysResult<size_t> at_end = Moved(read(fds[0], &byte, 1), "read");
  EXPECT_TRUE(at_end);  // the end: a count of 0 and nothing failed
  EXPECT_EQ(at_end.value, 0u);
  close(fds[0]);
  const SysResult<size_t> closed = Moved(read(fds[0], &byte, 1), "read");
  EXPECT_TRUE(closed.error.Is("read", EBADF));
  EXPECT_EQ(closed.value, 0u);
}

}  // namespace
}  // namespace torbel::net
