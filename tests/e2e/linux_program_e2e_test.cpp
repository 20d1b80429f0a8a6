// SPDX-License-Identifier: GPL-3.0-or-later
// The built server as a Linux program: --help and --version on standard output with status 0,
// and a refused option named before the usage text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/server_process.h"

namespace torbel::e2e {
namespace {

// Starts the built program as a child process and judges it by its exit status and by what it
// wrote to each output. RunToEnd forks, drains both pipes until they close or ten seconds pass,
// reaps the child and returns a Finished for the tests to compare. Separate pipes let the tests
// tell help, due on standard output, from errors, due on standard error.
struct Finished {
  int status = -1;  // -1: still running after the time-out, then killed
  std::string out;
  std::string err;
};

// Runs the program with standard input at its end and its two outputs on pipes of their own.
Finished RunToEnd(const std::vector<std::string>& args) {
  Finished result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    // dup2 leaves close-on-exec off on its copies, so 1 and 2 survive execv while the pipe ends
    // themselves close.
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv = {const_cast<char*>(TORBEL_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TORBEL_BINARY, argv.data());
    // Reached only when execv fails; the 127 then arrives as the status and matches no test.
    _exit(127);
  }
  // While the parent holds a write end, read can't report the end and the loop would run to its
  // deadline.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int open_pipes = 2;
  while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, and so does the clean-up below, so a closed pipe is
        // not closed twice.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (open_pipes > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal leaves -1 as well.
  if (open_pipes == 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

TEST(LinuxProgramE2e, HelpPrintsTheUsageThenTheLinuxPartOnStandardOutput) {
  // In the second case --help wins over -x, which on its own ends with status 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-q", "--help", "-x"}}) {
    const Finished run = RunToEnd(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("Usage:   TORBEL [drive][path] [options]\n")) << run.out;
    // If this text is missing, options is npos and EXPECT_GT fails for each part, since nothing is
    // greater than npos.
    const size_t options = run.out.find("-v selects verbose mode");
    for (const char* part :
         {"-d loopback", "-z H, K, M and X", "TORBEL_COM1 .. TORBEL_COM4", "pty:PATH",
          "tcp:HOST:PORT", "tcp-listen:[ADDR:]PORT", "rfc2217:HOST:PORT", "TORBEL_DRIVE_A", ":ro",
          "TORBEL_TRACE", "COMSPEC", "Alt-X", "Alt-C", "Exit status"}) {
      const size_t at = run.out.find(part);
      EXPECT_NE(at, std::string::npos) << part;
      EXPECT_GT(at, options) << part << " comes after the usage text";
    }
    EXPECT_EQ(run.out.find("Vantrel"), std::string::npos) << "no banner";
  }
}

TEST(LinuxProgramE2e, VersionPrintsOneLineWithStatus0) {
  const Finished run = RunToEnd({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "torbel 1.6\n");
  EXPECT_EQ(run.err, "");
}

TEST(LinuxProgramE2e, RefusedOptionIsNamedInOneLineBeforeTheUsageAndEndsWithStatus1) {
  struct Case {
    const char* argument;
    const char* line;
  };
  const Case cases[] = {
      {"-x", "Error: Unknown option -x\n"},
      {"--helpme", "Error: Unknown option --helpme\n"},
      {"-lgerman", "Error: Give the language as -l=name, not -lgerman\n"},
  };
  for (const Case& c : cases) {
    const Finished run = RunToEnd({c.argument});
    EXPECT_EQ(run.status, 1) << c.argument;
    // The error line brings a line feed of its own, so two empty lines stand between it and the
    // usage.
    const std::string usage = "\n\nUsage:   TORBEL [drive][path] [options]\n";
    // An error, and the usage text that goes with it, on standard error; the banner on standard
    // output.
    EXPECT_NE(run.err.find(std::string(c.line) + usage), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Usage:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Vantrel PC-based Storage Device Emulator."), std::string::npos);
  }
}

}  // namespace
}  // namespace torbel::e2e
