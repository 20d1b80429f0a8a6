// SPDX-License-Identifier: GPL-3.0-or-later
// The built server's ports as other programs meet them: UUCP lock files of devices, the stable
// link of a virtual port, a second server refused, and the warnings and trace at start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "client/device_link.h"
#include "tests/e2e/child_output.h"
#include "tests/e2e/pty_master.h"
#include "tests/e2e/server_process.h"

namespace torbel::e2e {
namespace {

namespace fs = std::filesystem;
using client::Status;

// Runs real server processes on ports named through the environment and checks what other programs
// would notice: console lines, lock files, links, the trace file and exit statuses. A typical test
// prepares files in the fixture's temporary folder, starts a ServerProcess, waits for the console
// line that shows start-up is over, looks at the files or talks to the port, and ends the server
// through End. The order matters: links and locks are read while the server runs, and looked for
// again after its exit to see that they are gone. Some tests add a second server, a terminal
// program or torbel-client as the other party.
constexpr char kEsc[] = "\x1b";

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A UUCP lock's text: the PID in ten characters, right-aligned, and a line feed.
std::string LockText(pid_t pid) {
  // Ten characters, the line feed and the terminating zero need 12 bytes. PID 1234 becomes six
  // spaces, "1234" and the line feed.
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Gives a PID that belonged to a real process but no longer does, for a stale lock. The waitpid is
// needed: an unreaped child is a zombie whose PID still exists, so a lock naming it could pass for
// a live one. The number stays unused only until the system hands it out again.
pid_t EndedPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// The speed query through a device program that opens `path` itself.
bool AnswersThrough(const std::string& path) {
  int error = 0;
  auto port = client::DevicePort::Open(path, error);
  if (!port) return false;
  client::DeviceLink device(std::move(port));
  uint8_t digit = 0;
  // A digit other than '3' counts as no answer, so a garbled reply fails as a time-out does.
  return device.QuerySpeed(digit, 5000) == Status::kOk && digit == '3';
}

// Ends the server by ESC or by a signal; true when it ended as that way out should.
bool End(ServerProcess& server, int sig) {
  // No signal has the number 0, which leaves it free to stand for ESC.
  if (sig == 0) {
    server.Type(kEsc);
    return server.WaitForExit() == 0;
  }
  server.Signal(sig);
  // With SIGTERM, number 15, the expected status is 143.
  return server.WaitForExit() == 128 + sig;
}

// Gives each test a new folder, with an empty lock folder inside, and removes both afterwards. A
// server uses the lock folder only when the test passes locks_ in TORBEL_LOCK_DIR; without that,
// LocksEmpty says nothing about the server.
class PortsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torbel-ports-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real name
    // afterwards. It creates the folder with mode 0700, which the client's check of its runtime
    // folder relies on in a later test.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    locks_ = dir_ / "locks";
    fs::create_directory(locks_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool LocksEmpty() const { return fs::is_empty(locks_); }

  fs::path dir_;
  fs::path locks_;
};

TEST_F(PortsE2e, LiveLockMakesTheDeviceBusyAndAStaleOneIsRemoved) {
  // The device does not exist, so the open error shows that the server got past the lock, and the
  // busy report shows that it stopped there.
  const std::string device = "/nonexistent/ttyQ9";
  const fs::path lock = locks_ / "LCK..ttyQ9";
  // The test's own PID is certain to be alive while the server looks at the lock.
  const std::string live = LockText(getpid());
  struct Case {
    std::string lock;
    std::string report;
    bool kept;
  };
  const Case cases[] = {
      {live,
       "COM1: " + device + " is in use by process " + std::to_string(getpid()) + " (lock file " +
           lock.string() + ")\n",
       true},
      {LockText(EndedPid()), "COM1: cannot open " + device + ": No such file or directory", false},
  };
  for (const Case& c : cases) {
    // Opening the file truncates it, so the second case replaces the live lock that the first one
    // leaves in place.
    WriteFile(lock, c.lock);
    ServerProcess server(
        {.args = {"-q"}, .env = {{"TORBEL_COM1", device}, {"TORBEL_LOCK_DIR", locks_.string()}}});
    ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
    EXPECT_NE(server.console().find(c.report), std::string::npos) << server.console();
    EXPECT_TRUE(End(server, 0));
    if (c.kept) {
      EXPECT_EQ(ReadHostFile(lock), c.lock);
    } else {
      EXPECT_TRUE(LocksEmpty()) << "the stale lock and our own are gone";
    }
  }
}

// The line's slave bound onto a file outside /dev/pts, so that the server takes it for a serial
// device and locks it.
TEST_F(PortsE2e, OwnLockIsHeldWhileServingAndRemovedOnEveryWayOut) {
  if (!ServerProcess::CanBindLine()) GTEST_SKIP() << "needs the right to mount";
  const fs::path device = dir_ / "ttyTE2E";
  // A bind mount needs an existing target, so the empty file comes first.
  WriteFile(device, "");
  // The lock is named after the last part of the device's path.
  const fs::path lock = locks_ / "LCK..ttyTE2E";
  const ServerSetup setup = {
      .args = {"-q"}, .env = {{"TORBEL_LOCK_DIR", locks_.string()}}, .line_as = device.string()};
  for (int sig : {0, SIGTERM, SIGHUP, SIGINT}) {
    // SIGINT ends the server only when its keyboard is not a terminal (Ctrl-C is ignored there).
    ServerSetup run = setup;
    run.no_keyboard = sig == SIGINT;
    ServerProcess server(run);
    ASSERT_TRUE(server.WaitForConsole(run.no_keyboard ? "Serving until stopped." : "Press ESC"))
        << server.console();
    uint8_t digit = 0;
    EXPECT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk) << sig;
    // The lock must be read before End, which is expected to remove it.
    EXPECT_EQ(ReadHostFile(lock), LockText(server.pid())) << sig;
    EXPECT_TRUE(End(server, sig)) << sig;
    EXPECT_TRUE(LocksEmpty()) << sig;
  }
  // A server killed outright leaves its lock; the next one finds it stale and takes over.
  ServerProcess killed(setup);
  ASSERT_TRUE(killed.WaitForConsole("Press ESC")) << killed.console();
  const pid_t killed_pid = killed.pid();
  killed.Signal(SIGKILL);
  // SIGKILL can't be caught, so this 128 comes from WaitForExit and not from the server. Waiting
  // here also makes sure the process is gone before the next server judges the lock; otherwise the
  // PID in it could still be alive.
  EXPECT_EQ(killed.WaitForExit(), 128 + SIGKILL);
  EXPECT_EQ(ReadHostFile(lock), LockText(killed_pid));
  ServerProcess next(setup);
  ASSERT_TRUE(next.WaitForConsole("Press ESC")) << next.console();
  // The lock now has to name the new server: finding the old text here would mean that it serves
  // without a lock of its own.
  EXPECT_EQ(ReadHostFile(lock), LockText(next.pid()));
  EXPECT_EQ(next.console().find("in use"), std::string::npos) << next.console();
  EXPECT_TRUE(End(next, 0));
  EXPECT_TRUE(LocksEmpty());
}

TEST_F(PortsE2e, VirtualPortLinkLeadsToTheServerWhileItRuns) {
  const fs::path link = dir_ / "torbel-COM1";
  for (int sig : {0, SIGTERM, SIGHUP}) {
    // create_symlink throws when the name is taken, so each round also depends on the server of
    // the round before having removed its link.
    fs::create_symlink("/dev/pts/999999", link);  // left by a server that is gone
    ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_COM1", "pty:" + link.string()}}});
    ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
    ASSERT_TRUE(fs::is_symlink(link)) << sig;
    // The target is read now because the link is expected to be gone once the server ends.
    const std::string slave = fs::read_symlink(link).string();
    EXPECT_TRUE(slave.starts_with("/dev/pts/")) << slave;
    EXPECT_NE(server.console().find("COM1 is the virtual port " + link.string() + " (a link to " +
                                    slave + ")\n"),
              std::string::npos)
        << server.console();
    EXPECT_TRUE(AnswersThrough(link.string())) << sig;
    EXPECT_TRUE(End(server, sig)) << sig;
    // symlink_status looks at the link itself. exists(link) would follow it and return false for a
    // dangling link too, hiding one that the server left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << sig;
  }
}

TEST_F(PortsE2e, VirtualPortLinkIsNotMadeOverAnotherKindOfFile) {
  const fs::path path = dir_ / "notes.txt";
  WriteFile(path, "keep me");
  ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_COM1", "pty:" + path.string()}}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  EXPECT_NE(server.console().find("COM1: " + path.string() +
                                  " is not the link of a virtual port; it is left alone\n"),
            std::string::npos)
      << server.console();
  EXPECT_TRUE(End(server, 0));
  EXPECT_EQ(ReadHostFile(path), "keep me");
}

TEST_F(PortsE2e, SecondServerFindsTheVirtualPortBusyAndADeviceProgramStillGetsIn) {
  const fs::path link = dir_ / "torbel-COM1";
  ServerProcess first({.args = {"-q"}, .env = {{"TORBEL_COM1", "pty:" + link.string()}}});
  ASSERT_TRUE(first.WaitForConsole("Press ESC")) << first.console();
  const std::string slave = fs::read_symlink(link).string();
  struct Case {
    std::string setting;
    std::string report;
  };
  // Three ways to the same pseudo-terminal: through the link as a device, through the slave's own
  // name, and as a request to create a virtual port at that link. Only the last is told that
  // another server owns it.
  const Case cases[] = {
      {link.string(), "COM1: " + link.string() + " is in use by another program"},
      {slave, "COM1: " + slave + " is in use by another program"},
      {"pty:" + link.string(),
       "COM1: " + link.string() + " is the virtual port of another server\n"},
  };
  for (const Case& c : cases) {
    ServerProcess second({.args = {"-q"}, .env = {{"TORBEL_COM1", c.setting}}});
    ASSERT_TRUE(second.WaitForConsole("Press ESC")) << second.console();
    EXPECT_NE(second.console().find(c.report), std::string::npos) << second.console();
    // Repeated opens show that neither the second server nor a device program that has just closed
    // the port keeps the next one out.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(AnswersThrough(link.string())) << c.setting << i;
    EXPECT_TRUE(End(second, 0));
    // Checked after the second server's exit, since its clean-up could have taken the link with
    // it.
    EXPECT_EQ(fs::read_symlink(link), slave) << "the first server's link stays";
  }
  EXPECT_TRUE(End(first, 0));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// A terminal program's whole output when it opens `path`, is given ENQ and C (the speed query,
// which leaves the server idle again) after 300 ms and its input ends a second later; nullopt
// when the program is not installed.
std::optional<std::string> ThroughTerminalProgram(const std::string& program,
                                                  const std::string& options,
                                                  const std::string& path) {
  if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0) {
    return std::nullopt;
  }
  // The shell's printf turns \005 into ENQ and sends C after it. The last sleep holds the input
  // open while the answer comes back, timeout stops a program that ignores the end of its input,
  // and 2>&1 brings complaints about locks into the text that the test searches.
  const std::string command = "(sleep 0.3; printf '\\005C'; sleep 1) | timeout 10 " + program +
                              " " + options + " '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty string and not nullopt: the program is installed, so the caller must fail and not
  // pass over it.
  if (pipe == nullptr) return std::string();
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// picocom and tio take an exclusive flock on the port they open and give up without it: the
// virtual port leaves the slave unlocked, while a second server still finds the port busy.
TEST_F(PortsE2e, TerminalProgramsOpenAndLockTheVirtualPort) {
  const fs::path link = dir_ / "torbel-COM1";
  ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_COM1", "pty:" + link.string()}}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  struct Case {
    const char* program;
    const char* options;
  };
  const Case cases[] = {{"picocom", "-b 19200 -q -x 1000"}, {"tio", "-b 19200"}};
  int ran = 0;
  for (const Case& c : cases) {
    const std::optional<std::string> out =
        ThroughTerminalProgram(c.program, c.options, link.string());
    if (!out) continue;
    ++ran;
    // The literal is split because a hex escape takes in every hex digit that follows: "\x063"
    // would be the single character 0x63, 'c', and not ACK followed by '3'.
    EXPECT_NE(out->find("\x06"
                        "3"),
              std::string::npos)
        << c.program << ": " << *out;
    EXPECT_EQ(out->find("lock"), std::string::npos) << c.program << ": " << *out;
  }
  ServerProcess second({.args = {"-q"}, .env = {{"TORBEL_COM1", "pty:" + link.string()}}});
  ASSERT_TRUE(second.WaitForConsole("Press ESC")) << second.console();
  EXPECT_NE(second.console().find("is the virtual port of another server"), std::string::npos)
      << second.console();
  EXPECT_TRUE(End(second, 0));
  EXPECT_TRUE(End(server, 0));
  // The skip comes last so that the check of the second server and both exits are tested even
  // without a terminal program.
  if (ran == 0) GTEST_SKIP() << "neither picocom nor tio is installed";
}

// What one run of torbel-client left behind; status stays -1 when the pipes could not be made.
struct ClientRun {
  int status = -1;
  std::string out, err;
};

// torbel-client with `args`, its environment without a port but with XDG_RUNTIME_DIR.
ClientRun RunClient(const std::vector<std::string>& args, const std::string& runtime) {
  ClientRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A port set in the tester's own environment would otherwise reach the client, and the search
    // for the default port would not be tested.
    unsetenv("TORBEL_CLIENT_PORT");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(TORBEL_CLIENT_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TORBEL_CLIENT_BINARY, argv.data());
    _exit(127);
  }
  // The parent gives up its write ends so that the pipes end with the client.
  close(out[1]);
  close(err[1]);
  run.status =
      e2e::CollectUntilEnd(pid, out[0], err[0], std::chrono::seconds(30), run.out, run.err);
  close(out[0]);
  close(err[0]);
  return run;
}

TEST_F(PortsE2e, ClientFindsTheServedLinkWithoutBeingToldThePort) {
  // The client is told only the folder and must add the name torbel-COM1 itself, so the server's
  // link has to carry exactly this name.
  const fs::path link = dir_ / "torbel-COM1";
  {
    ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_COM1", "pty:" + link.string()}}});
    ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
    const ClientRun run = RunClient({"speed"}, dir_.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "38400 baud for YMODEM\n");
    EXPECT_TRUE(End(server, 0));
  }
  // The server has ended and taken its link along; the same command must now fail and name the
  // path it tried.
  const ClientRun missing = RunClient({"speed"}, dir_.string());
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.err.find("cannot open " + link.string()), std::string::npos) << missing.err;
}

// Without -p the client believes the default port only in a real folder of the user's with mode
// 0700 and only when it leads to a pseudo-terminal of the user's: another user could have made
// the folder and a link to a pty of their own.
TEST_F(PortsE2e, ClientRefusesADefaultPortThatAnotherUserCouldHavePlanted) {
  std::string planted;
  // The master stays open until the end of the test, because the slave's name is valid only as
  // long as it does.
  const int master = OpenPtyMaster(planted);
  ASSERT_GE(master, 0);
  const bool root = getuid() == 0;
  const fs::path good = dir_ / "good";
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const fs::path&)> make;  // makes the runtime folder
    std::string says;                           // part of the refusal
  };
  // Each case breaks one condition and keeps the others right, so that the refusal can be traced
  // to that condition. The cases that need root give a file to another user with chown.
  const Case cases[] = {
      {"open to others", false,
       [&](const fs::path& f) {
         fs::create_directory(f);
         // The mode is set separately because the umask cuts down what create_directory asks for,
         // and the message quotes the exact mode.
         chmod(f.c_str(), 0755);
         fs::create_symlink(planted, f / "torbel-COM1");
       },
       "has mode 0755, not 0700"},
      {"a link to a folder", false,
       [&](const fs::path& f) {
         fs::create_directory(good);
         chmod(good.c_str(), 0700);
         fs::create_symlink(planted, good / "torbel-COM1");
         fs::create_directory_symlink(good, f);
       },
       "is not a folder"},
      {"another user's", true,
       [&](const fs::path& f) {
         fs::create_directory(f);
         chmod(f.c_str(), 0700);
         fs::create_symlink(planted, f / "torbel-COM1");
         ASSERT_EQ(chown(f.c_str(), 12345, 12345), 0);
       },
       "belongs to another user"},
      {"no pty", false,
       [&](const fs::path& f) {
         fs::create_directory(f);
         chmod(f.c_str(), 0700);
         fs::create_symlink("/dev/null", f / "torbel-COM1");
       },
       "leads to no pseudo-terminal of this user"},
      {"another user's pty", true,
       [&](const fs::path& f) {
         fs::create_directory(f);
         chmod(f.c_str(), 0700);
         fs::create_symlink(planted, f / "torbel-COM1");
         ASSERT_EQ(chown(planted.c_str(), 12345, 12345), 0);
       },
       "leads to no pseudo-terminal of this user"},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    const fs::path folder = dir_ / "runtime";
    c.make(folder);
    const ClientRun run = RunClient({"speed"}, folder.string());
    EXPECT_EQ(run.status, 3) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("the default port is not used: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(folder.string()), std::string::npos) << c.name << ": " << run.err;
    // Gives the slave back to root after each case, so that a case that gave it away does not
    // affect one placed after it.
    if (root) {
      ASSERT_EQ(chown(planted.c_str(), 0, 0), 0);
    }
    // remove_all deletes a symlink without following it. Where the runtime folder is a link, the
    // real folder stays and needs the second call, which does nothing in the other cases.
    fs::remove_all(folder);
    fs::remove_all(good);
  }
  close(master);
}

TEST_F(PortsE2e, StartWarnsOfDriveSettingsAndATraceThatNameNothingUsable) {
  const fs::path plain = dir_ / "plain";
  WriteFile(plain, "a file, not a folder");
  ServerProcess server({.args = {"-q"},
                        .env = {{"TORBEL_DRIVE_D", "/nonexistent/d"},
                                {"TORBEL_DRIVE_E", plain.string() + ":ro"},
                                {"TORBEL_TRACE", "/nonexistent/folder/trace"}}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  const std::string& console = server.console();
  const char* warnings[] = {
      "Warning: TORBEL_DRIVE_D names no folder (/nonexistent/d); drive D: is not ready\n",
      "Warning: cannot write the trace /nonexistent/folder/trace: No such file or directory; "
      "running without a trace\n",
  };
  for (const char* warning : warnings)
    EXPECT_NE(console.find(warning), std::string::npos) << console;
  // The path appears without ":ro", so the suffix has to be taken off before the folder is looked
  // up.
  EXPECT_NE(console.find("Warning: TORBEL_DRIVE_E names no folder (" + plain.string() +
                         "); drive E: is not ready\n"),
            std::string::npos)
      << console;
  // The exact count shows that start-up gave no warning beyond the three expected.
  size_t count = 0;
  for (size_t at = console.find("Warning:"); at != std::string::npos;
       at = console.find("Warning:", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << console;
  uint8_t digit = 0;
  EXPECT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk);
  EXPECT_TRUE(End(server, 0));
}

TEST_F(PortsE2e, TraceBeginsWithALegendAndShowsEachRunOfBytesOnALine) {
  const fs::path trace = dir_ / "line.trace";
  {
    // The server lives in a block of its own so that it has closed the trace before the file is
    // read.
    ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_TRACE", trace.string()}}});
    ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
    uint8_t digit = 0;
    ASSERT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk);
    EXPECT_TRUE(End(server, 0));
  }
  std::istringstream in(ReadHostFile(trace));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two heading lines and six rows: open, four single bytes and close.
  ASSERT_EQ(lines.size(), 8u) << ReadHostFile(trace);
  EXPECT_TRUE(lines[0].starts_with("# ")) << lines[0];
  // The date and time of day of the open: "# 2026-12-25 10:40:12 +0100 trace opened".
  EXPECT_TRUE(lines[1].starts_with("# 20") && lines[1].ends_with(" trace opened")) << lines[1];
  // The speed query as seen by the server: ENQ (05) comes in, ACK (06) goes out, 'C' (43) comes in
  // and '3' (33) goes out.
  const char* rows[] = {"---- open COM1 ", "PC<   05 ", "PC>   06 ",
                        "PC<   43 ",       "PC>   33 ", "---- close COM1"};
  for (size_t i = 0; i < 6; ++i) {
    // Each line begins with the time of day, HH:MM:SS.uuuuuu.
    EXPECT_EQ(lines[i + 2][2], ':') << lines[i + 2];
    // The time takes 15 characters and a separator follows, so the text starts at index 16. Only
    // as many characters as the row has are compared, which leaves the rest of the line open.
    EXPECT_EQ(lines[i + 2].substr(16, std::string(rows[i]).size()), rows[i]) << lines[i + 2];
  }
}

}  // namespace
}  // namespace torbel::e2e
