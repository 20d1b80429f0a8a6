// SPDX-License-Identifier: GPL-3.0-or-later
// The built server from start to end: banner and start messages, the speed query, the keys that
// end it, the line settings it sets, command-line errors, ports that cannot be opened and the
// virtual port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/device_link.h"
#include "tests/e2e/server_process.h"

namespace torbel::e2e {
namespace {

using client::Status;

// Starts a fresh server for each scenario and checks it from outside: by its console text, its
// answers on the serial line, the terminal settings it leaves and its exit status. A test first
// waits for the last start message, which shows that the server is up and the earlier text is
// already collected, then types keys, sends bytes or raises a signal. A speed query serves as the
// sign of life after each disturbance, and ESC with status 0 is the usual orderly end. The helpers
// below bound their polling to about ten seconds, so a stuck server fails a test and does not hang
// it.
constexpr char kEsc[] = "\x1b";
constexpr char kAltX[] = "\x1bx";

// Waits until the server has read every byte the device sent (the line's input queue on the
// server's side is empty); false after 10 s.
bool ServerHasReadTheLine(int line_master) {
  char name[128] = {};
  if (ptsname_r(line_master, name, sizeof name) != 0) return false;
  // The unread count wanted is that of the slave's input queue, so the slave is opened a second
  // time here; O_NOCTTY keeps it from becoming the test's controlling terminal.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return false;
  bool drained = false;
  for (int waited = 0; waited < 1000 && !drained; ++waited) {
    // Starts at -1 so that only a successful ioctl reporting exactly 0 counts as drained.
    int unread = -1;
    drained = ioctl(slave, FIONREAD, &unread) == 0 && unread == 0;
    if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(slave);
  return drained;
}

TEST(ServerE2e, ShowsTheBannerAndStartMessagesAndEndsOnEsc) {
  ServerProcess server({});
  // Waiting for the last start message means the checks below can look at the complete start text
  // without waiting again.
  ASSERT_TRUE(server.WaitForConsole("Press ESC to exit.\n")) << server.console();
  // LC_ALL=C: the code page's small box 0xFE is shown as a plain '*', not as a raw byte.
  EXPECT_NE(server.console().find("\nTORBEL * Version 1.6\n\nVantrel PC-based Storage Device "
                                  "Emulator.\n\n"),
            std::string::npos);
  EXPECT_EQ(server.console().find('\xFE'), std::string::npos);
  // What is served comes first.
  EXPECT_EQ(server.console().find("Drive C: /"), 0u) << server.console();
  EXPECT_NE(server.console().find("TORBEL running on COM1.\n\nPress ESC to exit.\n"),
            std::string::npos);
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerE2e, BannerIsShownInUtf8InAUtf8Locale) {
  ServerProcess server({.args = {"-q"}, .env = {{"LC_ALL", "C.UTF-8"}}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  EXPECT_NE(server.console().find("TORBEL \u25A0 Version 1.6"), std::string::npos);
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerE2e, SpeedQueryAnswersByTheSlowOption) {
  struct Case {
    std::vector<std::string> args;
    char letter;
    uint8_t answer;
  };
  // Both letter cases must give the same answer, and -s alone changes it from '3' to '1'. The row
  // without arguments leaves out -q, so the query has to be answered after the tones as well.
  const Case cases[] = {
      {{"-q"}, 'C', '3'},
      {{"-q"}, 'c', '3'},
      {{"-q", "-s"}, 'C', '1'},
      {{}, 'C', '3'},  // after the start tones
  };
  for (const Case& c : cases) {
    ServerProcess server({.args = c.args, .env = {}});
    ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
    ASSERT_EQ(server.device().Enquire(5000), Status::kOk);
    ASSERT_EQ(server.device().SendLetter(c.letter), Status::kOk);
    uint8_t answer = 0;
    EXPECT_EQ(server.device().ReadByte(answer, 5000), Status::kOk);
    EXPECT_EQ(answer, c.answer) << c.letter;
    std::optional<uint8_t> more;
    // Listens for another 300 ms: the read has to succeed with no value, so a second byte after
    // the digit fails the test.
    EXPECT_EQ(server.device().ReadResult(more, 300), Status::kOk);
    EXPECT_FALSE(more.has_value());
    server.Type(kEsc);
    EXPECT_EQ(server.WaitForExit(), 0);
  }
}

TEST(ServerE2e, AltXEndsWithStatus0) {
  ServerProcess server({.args = {"-q"}, .env = {}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  // ESC and a letter typed together are one Alt key, not an ESC that would end the server.
  server.Type("\x1bv");
  // The expected text joins the last start line to ON, so it matches only if the hot key's report
  // comes directly after the start messages with nothing printed between.
  EXPECT_TRUE(server.WaitForConsole("Press ESC to exit.\nON\n")) << server.console();
  server.Type(kAltX);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerE2e, AltChordsAndANulNeitherEndTheServerNorHoldUpTheLine) {
  ServerProcess server({.args = {"-q", "-s"}, .env = {}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  // Each entry is ESC and one more byte in a single write. If the server took the ESC alone it
  // would end, and the query after that chord would fail; asking after every chord shows which one
  // did it.
  for (const std::string keys : {"\x1b-", "\x1b,", "\x1b ", "\x1b\r", "\x1b\x7f", "\x1b["}) {
    server.Type(keys);
    uint8_t digit = 0;
    ASSERT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk) << int(keys[1]);
    EXPECT_EQ(digit, '1');
  }
  // Built by count because a "\0" literal converts to an empty string, and Type() would then send
  // nothing.
  server.Type(std::string(1, '\0'));  // Ctrl-@, Ctrl-Space
  uint8_t digit = 0;
  EXPECT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk);
  server.Type("\x1bv");  // the next key is not eaten: Alt-V still flips Verbose
  EXPECT_TRUE(server.WaitForConsole("Press ESC to exit.\nON\n")) << server.console();
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

// Reads the pipe until `text` came or 10 s passed; what was read.
std::string ReadPipeUntil(int fd, const std::string& text) {
  std::string got;
  // At most 1000 polls of up to 10 ms each. A poll that returns early with data uses up a round
  // too, so ten seconds is the upper bound and not the exact wait.
  for (int waited = 0; waited < 1000 && got.find(text) == std::string::npos; ++waited) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Zero means that every writing end is closed and a negative count is an error; in both cases
    // no more text can come, so what was gathered is returned.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(ServerE2e, AConsoleThatNobodyReadsHoldsUpNeitherTheLineNorTheKeys) {
  ServerProcess server({.args = {"-q", "-s"}, .env = {}, .output_to_pipe = true});
  ASSERT_NE(server.console_pipe(), -1);
  // The pipe is read only up to the start messages and then left alone, so that the flood below
  // meets a reader that has stopped.
  std::string shown = ReadPipeUntil(server.console_pipe(), "Press ESC to exit.\n");
  ASSERT_NE(shown.find("Press ESC"), std::string::npos) << shown;
  // 4000 unknown requests: each is answered with ACK and prints a line, about 120 KB in all,
  // while nobody reads the console.
  constexpr size_t kRequests = 4000;
  std::string requests;
  // Two bytes per request, 8000 in all. The escape ends before '~', which is no hex digit, so the
  // bytes are 0x05 and '~'. The error line for each is 30 characters, which makes 120000 bytes,
  // more than the 64 KiB a Linux pipe holds by default.
  for (size_t i = 0; i < kRequests; ++i) requests += "\x05~";
  ASSERT_EQ(server.device().SendBytes(requests), Status::kOk);
  size_t acks = 0;
  // The 100 ms in ReadByte limits only one read; this deadline limits the whole count, so lost
  // answers end the loop after 30 seconds.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (acks < kRequests && std::chrono::steady_clock::now() < give_up) {
    uint8_t byte = 0;
    if (server.device().ReadByte(byte, 100) == Status::kOk && byte == 0x06) ++acks;
  }
  EXPECT_EQ(acks, kRequests);
  uint8_t digit = 0;
  EXPECT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk);
  EXPECT_EQ(digit, '1');
  server.Type("\x1bv");  // the keys are served too
  // The errors wait on standard error, the hot key's report on standard output; both reach the
  // pipe once it is read, the report possibly first.
  shown += ReadPipeUntil(server.console_pipe(), "ON\n");
  // The notice is expected once. If it already came with the report, reading for it again would
  // only wait out the full ten seconds.
  if (shown.find(" bytes of console output dropped") == std::string::npos) {
    shown += ReadPipeUntil(server.console_pipe(), " bytes of console output dropped");
  }
  // Fewer error lines than requests proves that some were dropped, and the single notice below
  // proves that the loss is reported once and not per line.
  EXPECT_LT(Occurrences(shown, "Error : Unrecognized command.\n"), kRequests);
  EXPECT_EQ(Occurrences(shown, " bytes of console output dropped"), 1u);
  EXPECT_NE(shown.find("\nON\n"), std::string::npos) << shown;
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerE2e, ServerWithoutKeyboardGoesOnServing) {
  ServerProcess server({.args = {"-q", "-s"}, .env = {}, .no_keyboard = true});
  // Nobody can type ESC: the server says it serves until stopped instead.
  ASSERT_TRUE(server.WaitForConsole("TORBEL running on COM1.\n\nServing until stopped.\n"))
      << server.console();
  EXPECT_EQ(server.console().find("Press ESC"), std::string::npos);
  uint8_t digit = 0;
  EXPECT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk);
  EXPECT_EQ(digit, '1');
  server.Signal(SIGTERM);
  // With SIGTERM being 15 this is 143.
  EXPECT_EQ(server.WaitForExit(), 128 + SIGTERM);
}

TEST(ServerE2e, LineIs19200Baud8N2Raw) {
  ServerProcess server({.args = {"-q"}, .env = {}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  termios t;
  // On Linux both ends of a pseudo-terminal share one set of line settings, so the master shows
  // what the server set on the slave.
  ASSERT_EQ(tcgetattr(server.line_master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // CSTOPB means two stop bits: with the start bit and eight data bits, a character takes 11 bits
  // on the line.
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  // Each of these would alter or swallow binary data: IXON takes 0x11 and 0x13 as flow control,
  // ICRNL turns 0x0D into 0x0A, and ISTRIP clears the top bit.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerE2e, CommandLineErrorsEndWithStatus1) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-c5"}, "Error: Valid COM ports are 1, 2, 3 or 4\n"},
      {{"-c"}, "Error: Valid COM ports are 1, 2, 3 or 4\n"},
      {{"-x"}, "Usage:   TORBEL [drive][path] [options]"},
      {{"-lfrench"}, "Usage:   TORBEL [drive][path] [options]"},
      {{"1ABC"}, "Error: TORBEL options beging with - or /.\n"},
      {{"\\NOWHERE"}, "Error: Cannot select drive \\:."},
  };
  for (const Case& c : cases) {
    ServerProcess server({.args = c.args, .env = {}});
    // No wait for the console is needed first, because WaitForExit collects console text while it
    // waits and once more after the end.
    EXPECT_EQ(server.WaitForExit(), 1) << c.args[0];
    EXPECT_NE(server.console().find(c.message), std::string::npos) << c.args[0] << ":\n"
                                                                   << server.console();
    EXPECT_EQ(server.console().find("TORBEL running on"), std::string::npos) << c.args[0];
  }
}

TEST(ServerE2e, PortThatCannotBeOpenedIsReportedAndEscStillEnds) {
  ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_COM1", "/nonexistent/ttyQ9"}}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  EXPECT_NE(server.console().find("COM1: cannot open /nonexistent/ttyQ9: No such file or "
                                  "directory (set TORBEL_COM1 to the device, or to pty for a "
                                  "virtual port)\n"),
            std::string::npos)
      << server.console();
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerE2e, VirtualPortPrintsAPathThatAClientCanUse) {
  ServerProcess server({.args = {"-q"}, .env = {{"TORBEL_COM1", "pty"}}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  const std::string intro = "COM1 is the virtual port ";
  const size_t at = server.console().find(intro);
  ASSERT_NE(at, std::string::npos) << server.console();
  const size_t end = server.console().find('\n', at);
  // Cuts out what lies between the 25-character intro and the newline: with the intro at 100 and
  // the newline at 135, the path is the 10 characters from 125.
  const std::string path = server.console().substr(at + intro.size(), end - at - intro.size());
  int error = 0;
  auto port = client::DevicePort::Open(path, error);
  ASSERT_NE(port, nullptr) << path << ": " << error;
  client::DeviceLink device(std::move(port));
  uint8_t digit = 0;
  EXPECT_EQ(device.QuerySpeed(digit, 5000), Status::kOk);
  EXPECT_EQ(digit, '3');
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerE2e, AnEndingSignalEndsAsEscDoesKeepingTheBytesOfAStoreInProgress) {
  struct Case {
    const char* name;
    int signal;
    bool no_keyboard;
  };
  // SIGINT is listed only without a keyboard, because with a keyboard terminal the server ignores
  // it, as a test further down checks.
  const Case cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGINT without a keyboard", SIGINT, true},
  };
  for (const Case& c : cases) {
    ServerProcess server({.args = {"-q"}, .env = {}, .no_keyboard = c.no_keyboard});
    ASSERT_TRUE(server.WaitForConsole(c.no_keyboard ? "Serving until stopped." : "Press ESC"))
        << c.name << server.console();
    ASSERT_EQ(server.device().Enquire(5000), Status::kOk) << c.name;
    ASSERT_EQ(server.device().SendCommand('S', "NOTES.TXT"), Status::kOk);
    ASSERT_EQ(server.device().SendBytes("thirteen byte"), Status::kOk);
    // The order matters here: the signal may be sent only once the 13 bytes have left the line's
    // queue. Sent earlier, it could end the server before it had read them, and the file would be
    // short by chance.
    ASSERT_TRUE(ServerHasReadTheLine(server.line_master())) << c.name;
    server.Signal(c.signal);
    // WaitForExit gives the same number for an exit status of 143 as for death by SIGTERM, so the
    // stored bytes and the restored terminal below are what show an orderly end.
    EXPECT_EQ(server.WaitForExit(), 128 + c.signal) << c.name;
    EXPECT_EQ(ReadHostFile(server.folder() + "/NOTES.TXT"), "thirteen byte") << c.name;
    if (!c.no_keyboard) {
      termios after;
      ASSERT_EQ(tcgetattr(server.console_master(), &after), 0);
      EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG))
          << c.name;
    }
  }
}

TEST(ServerE2e, SigintWhileTheKeyboardIsATerminalIsIgnoredAsCtrlCIs) {
  ServerProcess server({.args = {"-q", "-s"}, .env = {}});
  ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
  server.Signal(SIGINT);
  // The real signal and the Ctrl-C byte are tried together; if either ended the server, the query
  // that follows would fail.
  server.Type("\x03");
  uint8_t digit = 0;
  EXPECT_EQ(server.device().QuerySpeed(digit, 5000), Status::kOk);
  EXPECT_EQ(digit, '1');
  server.Type(kEsc);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerE2e, KeyboardTerminalIsGivenBackOnEveryWayOut) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;  // 0: end with ESC or the command-line error
    int status;
  };
  const Case cases[] = {
      {"ESC", {"-q"}, 0, 0},
      {"status 1", {"-x"}, 0, 1},
      {"SIGTERM", {"-q"}, SIGTERM, 128 + SIGTERM},
      {"SIGHUP", {"-q"}, SIGHUP, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    ServerProcess server({.args = c.args, .env = {}});
    // The command-line error ends the server by itself before any "Press ESC", so that row goes
    // straight to the exit.
    if (c.status != 1) {
      ASSERT_TRUE(server.WaitForConsole("Press ESC")) << server.console();
      termios raw;
      ASSERT_EQ(tcgetattr(server.console_master(), &raw), 0);
      // Shows that the server really did switch these flags off while running; without it, the
      // check after the exit would pass for a server that never touched the terminal.
      EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.name;
      if (c.signal != 0) {
        server.Signal(c.signal);
      } else {
        server.Type(kEsc);
      }
    }
    EXPECT_EQ(server.WaitForExit(), c.status) << c.name;
    termios after;
    // The test still holds the master, so the settings can be read after the server has gone.
    ASSERT_EQ(tcgetattr(server.console_master(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG))
        << c.name;
  }
}

}  // namespace
}  // namespace torbel::e2e
