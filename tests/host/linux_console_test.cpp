// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace torbel::host {
namespace {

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
  const std::string typed =
      "\x05"
      "c\x1bx\n";
  ASSERT_EQ(write(in.write_end, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  in.CloseWrite();
  std::string keys;
  while (console.KeyWaiting()) keys.push_back(static_cast<char>(console.ReadKey()));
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

TEST(LinuxConsole, WritingPassesBytesThroughOutsideUtf8) {
  Pipe out;
  {
    LinuxConsole console(STDIN_FILENO, out.write_end, false);
    console.Write("\xFE\a\n");
  }
  EXPECT_EQ(out.ReadAll(), "\xFE\a\n");
}

}  // namespace
}  // namespace torbel::host
