// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace torbel::net {
namespace {

// Checks the write loops and the owning Fd against real kernel objects: a pipe for full, broken
// and unseekable targets, and a temporary file for writes at an offset. Each write reports both
// the bytes taken and the failure that stopped it, so a partial write keeps its count. The pipe's
// ends are separate Fd members, which lets a test close one side to provoke an end of file or an
// error on the other.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
  }
  // Reads until end of file, which comes only once the write end is closed. Reset write_end first,
  // or the last read blocks forever.
  std::string ReadAll() {
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = read(read_end.get(), buffer, sizeof buffer)) > 0) got.append(buffer, n);
    return got;
  }
  Fd read_end;
  Fd write_end;
};

TEST(WriteUntilDone, WritesEveryByte) {
  Pipe p;
  const std::string data(1000, 'x');
  const WriteResult result = WriteUntilDone(p.write_end.get(), data.data(), data.size());
  EXPECT_EQ(result.written, data.size());
  EXPECT_FALSE(result.error);
  p.write_end.Reset();
  EXPECT_EQ(p.ReadAll(), data);
}

// A full non-blocking pipe takes part of the bytes: the count says how many, EAGAIN why not all.
TEST(WriteUntilDone, StopsAtAFullPipeWithWhatItTook) {
  Pipe p;
  ASSERT_EQ(fcntl(p.write_end.get(), F_SETFL, O_NONBLOCK), 0);
  // The pipe starts empty, so its capacity is what the loop can write before the kernel answers
  // EAGAIN.
  const size_t room = static_cast<size_t>(fcntl(p.write_end.get(), F_GETPIPE_SZ));
  const std::string data(room + 5000, 'y');
  const WriteResult result = WriteUntilDone(p.write_end.get(), data.data(), data.size());
  EXPECT_EQ(result.written, room);
  EXPECT_TRUE(result.error.Is("write", EAGAIN));
}

TEST(WriteUntilDone, AFailedWriteGivesItsErrno) {
  // Without this, writing to a pipe that has no reader would kill the test process by signal
  // instead of returning EPIPE.
  signal(SIGPIPE, SIG_IGN);
  Pipe p;
  p.read_end.Reset();
  const WriteResult result = WriteUntilDone(p.write_end.get(), "abc", 3);
  EXPECT_EQ(result.written, 0u);
  EXPECT_TRUE(result.error.Is("write", EPIPE));
}

TEST(WriteUntilDoneAt, AFailedWriteNamesPwrite) {
  Pipe p;
  // A pipe has no file position, so pwrite fails with ESPIPE whatever the offset.
  const WriteResult result = WriteUntilDoneAt(p.write_end.get(), "abc", 3, 0);
  EXPECT_EQ(result.written, 0u);
  EXPECT_TRUE(result.error.Is("pwrite", ESPIPE)) << result.error.error;
}

// Close says what close(2) said, once; an Fd that holds nothing has nothing to say.
TEST(Fd, CloseGivesTheFailureOfClose) {
  Pipe p;
  EXPECT_FALSE(p.write_end.Close());
  EXPECT_FALSE(p.write_end.valid());
  EXPECT_FALSE(p.write_end.Close());
  const int number = p.read_end.get();
  ASSERT_EQ(close(number), 0);  // closed behind the Fd's back
  EXPECT_TRUE(p.read_end.Close().Is("close", EBADF));
  EXPECT_FALSE(p.read_end.valid());
}

TEST(WriteUntilDoneAt, WritesFromTheOffsetAndLeavesTheRest) {
  std::string path = (std::filesystem::temp_directory_path() / "torbel-fd-XXXXXX").string();
  Fd file(mkstemp(path.data()));
  ASSERT_TRUE(file.valid());
  // The name goes at once; the file itself lives until the descriptor is closed.
  unlink(path.c_str());
  ASSERT_EQ(write(file.get(), "0123456789", 10), 10);
  const WriteResult result = WriteUntilDoneAt(file.get(), "abc", 3, 4);
  EXPECT_EQ(result.written, 3u);
  EXPECT_FALSE(result.error);
  char back[11] = {};
  ASSERT_EQ(pread(file.get(), back, 10, 0), 10);
  EXPECT_STREQ(back, "0123abc789");
}

}  // namespace
}  // namespace torbel::net
