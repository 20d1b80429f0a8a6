// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/linux_console.h"
#include "host/monotonic.h"

namespace torbel::host {
namespace {

std::string Lines(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "line %06zu of the verbose report, and more text\n", i);
    text += line;
  }
  return text;
}

// Reads everything the other end holds now.
std::string ReadNow(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return got;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

// What a reader that came back late sees: the oldest text that fitted, one notice of how much
// was dropped, and the newest text; nothing else lost, nothing twice.
void ExpectOneNoticeForTheGap(const std::string& written, const std::string& got) {
  const std::string mark = "\n*** ";
  const size_t at = got.find(mark);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(got.find(mark, at + 1), std::string::npos) << "a second notice";
  const size_t number_end = got.find(' ', at + mark.size());
  const uint64_t dropped = std::stoull(got.substr(at + mark.size(), number_end - at - 5));
  const std::string notice = ConsoleOutput::Notice(dropped);
  ASSERT_EQ(got.compare(at, notice.size(), notice), 0);
  const std::string before = got.substr(0, at);
  const std::string after = got.substr(at + notice.size());
  EXPECT_EQ(before.size() + dropped + after.size(), written.size());
  EXPECT_TRUE(written.compare(0, before.size(), before) == 0);
  EXPECT_TRUE(written.compare(written.size() - after.size(), after.size(), after) == 0);
  // The text after the notice starts at a line's start, and at most one line more than needed
  // went.
  EXPECT_TRUE(after.size() == written.size() || written[written.size() - after.size() - 1] == '\n')
      << after.substr(0, 80);
  EXPECT_GE(after.size(), ConsoleOutput::kBacklogLimit - notice.size() - 80);
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) close(fd);
  }
  int fds[2] = {-1, -1};
};

TEST(ConsoleOutput, TheNoticeCountsOneByteInTheSingular) {
  EXPECT_EQ(ConsoleOutput::Notice(1),
            "\n*** 1 byte of console output dropped: nobody was reading it ***\n");
  EXPECT_EQ(ConsoleOutput::Notice(2),
            "\n*** 2 bytes of console output dropped: nobody was reading it ***\n");
}

TEST(ConsoleOutput, AnUnreadPipeNeverBlocksAndTheOldestTextIsDroppedWithOneNotice) {
  Pipe pipe;
  ConsoleOutput output(pipe.fds[1]);
  const std::string written = Lines(4000);  // about 200 KB, three times pipe and backlog
  for (size_t at = 0; at < written.size(); at += 100) output.Write(written.substr(at, 100));
  EXPECT_LE(output.backlog(), ConsoleOutput::kBacklogLimit);
  // The pipe stays open; its reader comes back and reads as the backlog flows.
  std::string got;
  for (int round = 0; round < 1000 && (output.PollFd() >= 0 || got.empty()); ++round) {
    got += ReadNow(pipe.fds[0]);
    output.Pump();
  }
  got += ReadNow(pipe.fds[0]);
  EXPECT_EQ(output.PollFd(), -1);
  ExpectOneNoticeForTheGap(written, got);
}

// A line longer than what is left of the backlog: its start went, and so does its rest, written
// later; the notice comes once the line has ended, and the next line shows whole.
TEST(ConsoleOutput, ALineWhoseStartWasDroppedIsDroppedToItsEnd) {
  Pipe pipe;
  ConsoleOutput output(pipe.fds[1]);
  const std::string lines = Lines(2000);  // fills the pipe; the rest waits in the backlog
  output.Write(lines);
  const std::string head(ConsoleOutput::kBacklogLimit + 100, '~');
  output.Write(head);
  EXPECT_EQ(output.PollFd(), -1);  // nothing to write but the notice, and it waits for the line
  std::string got = ReadNow(pipe.fds[0]);
  output.Pump();
  got += ReadNow(pipe.fds[0]);
  EXPECT_EQ(got.find("***"), std::string::npos);
  output.Write("the rest of the long line\rand its progress\nthe next line\n");
  for (int round = 0; round < 100 && output.PollFd() >= 0; ++round) {
    output.Pump();
    got += ReadNow(pipe.fds[0]);
  }
  got += ReadNow(pipe.fds[0]);
  const std::string tail = "the rest of the long line\rand its progress\nthe next line\n";
  const size_t at = got.find("\n*** ");
  ASSERT_NE(at, std::string::npos) << got.substr(got.size() - 200);
  const uint64_t dropped = std::stoull(got.substr(at + 5));
  const std::string notice = ConsoleOutput::Notice(dropped);
  EXPECT_EQ(got.substr(at), notice + "and its progress\nthe next line\n");
  EXPECT_EQ(lines.compare(0, at, got, 0, at), 0);
  EXPECT_EQ(got[at - 1], '\n');
  EXPECT_EQ(at + dropped + 31, lines.size() + head.size() + tail.size());
  EXPECT_EQ(got.find('~'), std::string::npos);
}

// Standard output and standard error on one pipe that nobody reads for a while: text of one that
// waited falls between the lines of the other, never inside one.
TEST(ConsoleOutput, TwoOutputsOnOnePipeKeepEachOthersLinesWhole) {
  Pipe pipe;
  ConsoleOutput errors(pipe.fds[1]);
  ConsoleOutput reports(pipe.fds[1]);
  errors.Write(Lines(1500));  // more than the pipe holds: the rest waits
  reports.Write("ON\n");
  std::string got;
  for (int round = 0; round < 1000 && (errors.PollFd() >= 0 || reports.PollFd() >= 0); ++round) {
    got += ReadNow(pipe.fds[0]);
    reports.Pump();
    errors.Pump();
  }
  got += ReadNow(pipe.fds[0]);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\n');
  size_t reported = 0;
  for (size_t at = 0; at < got.size();) {
    const size_t end = got.find('\n', at);
    const std::string line = got.substr(at, end - at);
    at = end + 1;
    if (line == "ON") {
      ++reported;
      continue;
    }
    EXPECT_EQ(line.size(), 48u) << line;
    EXPECT_EQ(line.compare(0, 5, "line "), 0) << line;
    EXPECT_EQ(line.compare(11, 37, " of the verbose report, and more text"), 0) << line;
  }
  EXPECT_EQ(reported, 1u);
}

TEST(ConsoleOutput, TheGivenDescriptorKeepsBlockingForOthersWhoShareIt) {
  Pipe pipe;
  ConsoleOutput output(pipe.fds[1]);
  output.Write("x");
  EXPECT_EQ(fcntl(pipe.fds[1], F_GETFL) & O_NONBLOCK, 0);
}

TEST(ConsoleOutput, ASocketThatNobodyReadsDoesNotBlockEither) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  {
    ConsoleOutput output(pair[1]);
    const std::string written = Lines(20000);  // beyond any socket buffer
    for (size_t at = 0; at < written.size(); at += 1000) output.Write(written.substr(at, 1000));
    EXPECT_LE(output.backlog(), ConsoleOutput::kBacklogLimit);
    EXPECT_EQ(fcntl(pair[1], F_GETFL) & O_NONBLOCK, 0);
    std::string got;
    for (int round = 0; round < 10000 && output.PollFd() >= 0; ++round) {
      got += ReadNow(pair[0]);
      output.Pump();
    }
    got += ReadNow(pair[0]);
    ExpectOneNoticeForTheGap(written, got);
  }
  close(pair[0]);
  close(pair[1]);
}

TEST(ConsoleOutput, AReaderThatWentAwayEndsTheOutputQuietly) {
  signal(SIGPIPE, SIG_IGN);  // as the program does: a write error, not a signal
  Pipe pipe;
  ConsoleOutput output(pipe.fds[1]);
  close(pipe.fds[0]);
  pipe.fds[0] = -1;
  output.Write("nobody\n");
  EXPECT_EQ(output.PollFd(), -1);
  output.Write("still nobody\n");
  EXPECT_EQ(output.backlog(), 0u);
}

TEST(ConsoleOutput, TheConsoleLeavesUpToItsDrainTimeForTheLastText) {
  Pipe pipe;
  const std::string written = Lines(1500);  // more than the pipe holds
  const uint64_t start = MonotonicNs();
  {
    LinuxConsole console(STDIN_FILENO, pipe.fds[1], false);
    console.Write(written);
    EXPECT_GE(console.OutputFd(), 0);
  }  // nobody reads: the end waits its drain time, then gives up
  const uint64_t took = MonotonicNs() - start;
  EXPECT_GE(took, LinuxConsole::kDrainNs);
  EXPECT_LT(took, 10 * LinuxConsole::kDrainNs);
  const std::string got = ReadNow(pipe.fds[0]);
  EXPECT_TRUE(written.compare(0, got.size(), got) == 0);
}

}  // namespace
}  // namespace torbel::host
