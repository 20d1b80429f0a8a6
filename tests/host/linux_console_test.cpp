// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace torbel::host {
namespace {

// Runs a LinuxConsole on pipes instead of a terminal and compares the keys it decodes and the
// exact bytes it puts on output and error. The output tests hold the console in an inner block, so
// that it is gone before the pipe is read. ReadAll closes the write end first, because read
// reports the end of a pipe only when no writer is left. Streams pairs two such pipes with a
// JOURNAL_STREAM value, which lets a test turn either pipe into the journal.
struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    CloseWrite();
  }
  void CloseWrite() {
    if (write_end >= 0) close(write_end);
    // The -1 makes a second call do nothing, so the destructor does not close a number that may by
    // then belong to another descriptor.
    write_end = -1;
  }
  std::string ReadAll() {
    CloseWrite();
    std::string s;
    char buffer[256];
    ssize_t n;
    while ((n = read(read_end, buffer, sizeof buffer)) > 0)
      s.append(buffer, static_cast<size_t>(n));
    return s;
  }
  int read_end = -1;
  int write_end = -1;
};

TEST(LinuxConsole, KeysFromAPipeAreDecodedLikeATerminal) {
  Pipe in;
  LinuxConsole console(in.read_end, STDOUT_FILENO, false);
  EXPECT_FALSE(console.KeyWaiting());
  // The literal is split after \x05 because a hex escape takes in every hex digit that follows,
  // and the c would become part of it.
  const std::string typed =
      "\x05"
      "c\x1bx\n";
  ASSERT_EQ(write(in.write_end, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  in.CloseWrite();
  std::string keys;
  while (console.KeyWaiting()) keys.push_back(static_cast<char>(console.ReadKey()));
  // Five bytes give five keys: 05 and c stay, ESC x becomes the pair 00 2D, and the newline
  // becomes a carriage return. The length is spelled out because the string holds a zero byte.
  EXPECT_EQ(keys, std::string("\x05"
                              "c\0\x2d\r",
                              5));
  EXPECT_FALSE(console.KeyWaiting());
  EXPECT_EQ(console.InputFd(), -1);
}

TEST(LinuxConsole, WritingShowsCodePage437AsUtf8) {
  Pipe out;
  {
    LinuxConsole console(STDIN_FILENO, out.write_end, true);
    console.Write("TORBEL \xFE Version 1.6\n");
  }
  EXPECT_EQ(out.ReadAll(), "TORBEL \u25A0 Version 1.6\n");
}

TEST(LinuxConsole, OutsideUtf8TheCodePageBecomesPlainAscii) {
  Pipe out;
  {
    LinuxConsole console(STDIN_FILENO, out.write_end, false);
    // FE becomes *, 82 (e with an acute accent) becomes e and E9 (a capital theta) becomes T,
    // while the bell and newline pass unchanged.
    console.Write("TORBEL \xFE Version 1.6\n\x82t\xE9\a\n");
  }
  EXPECT_EQ(out.ReadAll(), "TORBEL * Version 1.6\netT\a\n");
}

// The JOURNAL_STREAM value that names the stream of `fd`.
std::string JournalName(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Pipes standing for standard output and error, and a console on them in a UTF-8 locale.
struct Streams {
  // JOURNAL_STREAM names the stream of `journal_fd` when it is given.
  std::unique_ptr<LinuxConsole> Open(int journal_fd = -1) {
    // Setup gets a pointer into this text, so it is kept in a member and not in a temporary.
    journal = journal_fd >= 0 ? JournalName(journal_fd) : "";
    return std::make_unique<LinuxConsole>(
        LinuxConsole::Setup{STDIN_FILENO, out.write_end, err.write_end, "UTF-8",
                            journal_fd >= 0 ? journal.c_str() : nullptr});
  }
  Pipe out;
  Pipe err;
  std::string journal;
};

TEST(LinuxConsole, InformationGoesToOutputWarningsAndErrorsToError) {
  Streams s;
  {
    auto console = s.Open();
    console->Write("TORBEL running on COM1.\n\n");
    console->Report(platform::Severity::kError, "Error: Valid COM ports are 1, 2, 3 or 4\n\a");
    console->Report(platform::Severity::kWarning, "Warning: TORBEL.MSG is bad.\n");
    console->Write("Receiving A.TXT\n");
  }
  EXPECT_EQ(s.out.ReadAll(), "TORBEL running on COM1.\n\nReceiving A.TXT\n");
  EXPECT_EQ(s.err.ReadAll(),
            "Error: Valid COM ports are 1, 2, 3 or 4\n\aWarning: TORBEL.MSG is bad.\n");
}

TEST(LinuxConsole, TheJournalGetsWholeLinesWithTheirPriority) {
  Streams s;
  {
    auto console = s.Open(s.err.write_end);
    console->Write("\nTORBEL \xFE Version 1.6\n");
    // This report has no newline, so the next one continues its line and both share a single <3>.
    // The bell and the empty line after them leave no trace in the journal.
    console->Report(platform::Severity::kError, "\aError: Volume labeling and formatting");
    console->Report(platform::Severity::kError, " are not supported!\n\n");
    console->Report(platform::Severity::kWarning, "COM1: /dev/ttyUSB0 went away\n");
    console->Report(platform::Severity::kError, "Error: Valid COM ports are 1, 2, 3 or 4\n\a");
  }
  // Standard output is no journal stream here: it stays as it is.
  EXPECT_EQ(s.out.ReadAll(), "\nTORBEL \u25A0 Version 1.6\n");
  EXPECT_EQ(s.err.ReadAll(),
            "<3>Error: Volume labeling and formatting are not supported!\n"
            "<4>COM1: /dev/ttyUSB0 went away\n"
            "<3>Error: Valid COM ports are 1, 2, 3 or 4\n");
}

TEST(LinuxConsole, InTheJournalInformationIsPriority6AndOverwrittenTextIsLeftOut) {
  Streams s;
  {
    auto console = s.Open(s.out.write_end);
    console->Write("Receiving A.TXT\n");
    // A carriage return starts the line over, so of these three writes only Done. remains.
    console->Write(" 5%\r");
    console->Write("100%\r");
    console->Write("Done.\n");
    // The unfinished line must be out, with prefix and newline, once the console is destroyed.
    console->Write("half a line at the end");
  }
  EXPECT_EQ(s.out.ReadAll(), "<6>Receiving A.TXT\n<6>Done.\n<6>half a line at the end\n");
  EXPECT_EQ(s.err.ReadAll(), "");
}

}  // namespace
}  // namespace torbel::host
