// SPDX-License-Identifier: GPL-3.0-or-later
// torbel-client as a file-transfer command is expected to behave, against the built server:
// Ctrl-C and SIGTERM in the middle of transfers, what the next command then sees, raw streams
// cut short by 0x1A, local and DOS names, the prompt fed by a script, closed pipes, and the
// streaming batch send with a damaged block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/client_harness.h"

namespace torbel::client_test {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(n, '\0');
  for (char& c : data) {
    c = static_cast<char>(gen() & 0xFF);
    if (c == '\x1A') c = 'z';
  }
  return data;
}

std::vector<std::string> LocalFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::vector<std::string> LocalFiles(const Rig& rig) {
  return LocalFilesIn(rig.local());
}

// A reply that cannot be the answer to the request (its first byte, after the ACK, is damaged
// here) is reported in one line and never printed as data.
TEST(ClientBehaviourE2e, AReplyThatDoesNotFitIsExit5InOneLine) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  const std::vector<std::string> commands[] = {{"pwd"}, {"cd", "NOPE"}, {"speed"}};
  for (const std::vector<std::string>& args : commands) {
    RunOptions damage;
    damage.corrupt_at = 1;
    const ClientRun run = rig.Run(args, damage);
    EXPECT_EQ(run.status, 5) << args[0] << "\n" << run.err;
    EXPECT_NE(run.err.find("does not fit the request"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "") << args[0];
  }
}

// Each transfer interrupted in its data phase: the server is told, nothing partial stays, the
// status tells the signal, and the next command gets its own answer from an idle server.
struct InterruptCase {
  const char* name;
  std::vector<std::string> args;
  int signal;
  size_t after;  // bytes from the server before the signal
  int status;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const InterruptCase kInterruptCases[] = {
    {"YgetBlocksBySigint", {"yget", "--no-stream", "BIG.BIN"}, SIGINT, 200000, 130},
    {"YgetStreamBySigterm", {"yget", "--stream", "BIG.BIN"}, SIGTERM, 200000, 143},
    {"GetBySigint", {"get", "BIG.BIN"}, SIGINT, 3000, 130},
    // A closed terminal, and Ctrl-\, end the client as SIGTERM does.
    {"YgetBlocksBySighup", {"yget", "--no-stream", "BIG.BIN"}, SIGHUP, 200000, 129},
    {"GetBySigquit", {"get", "BIG.BIN"}, SIGQUIT, 3000, 131},
};
// clang-format on

class InterruptedTransfer : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedTransfer, LeavesNothingAndTheNextCommandWorks) {
  const InterruptCase& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.drive() + "/BIG.BIN", RandomBytes(4 << 20, 11));
  RunOptions options;
  options.signal = c.signal;
  options.signal_after = c.after;
  options.timeout_ms = 60000;
  const ClientRun run = rig.Run(c.args, options);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  EXPECT_TRUE(LocalFiles(rig).empty()) << LocalFiles(rig)[0];
  const ClientRun pwd = rig.Run({"pwd"});
  EXPECT_EQ(pwd.status, 0) << pwd.err;
  EXPECT_EQ(pwd.out, "C:\\\n");
}

std::string InterruptCaseName(const ::testing::TestParamInfo<InterruptCase>& c) {
  return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(ClientBehaviourE2e, InterruptedTransfer,
                         ::testing::ValuesIn(kInterruptCases), InterruptCaseName);

TEST(ClientBehaviourE2e, PromptAbandonsTheInterruptedCommandAndGoesOn) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.drive() + "/BIG.BIN", RandomBytes(4 << 20, 12));
  RunOptions options;
  options.input = "yget --no-stream BIG.BIN\npwd\n";
  options.signal = SIGINT;
  options.signal_after = 200000;
  const ClientRun run = rig.Run({}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "C:\\\n");
  EXPECT_FALSE(Exists(rig.local() + "/BIG.BIN"));
}

// L stops at the file's first 0x1A; the size from the listing shows the stream was short.
TEST(ClientBehaviourE2e, RawGetOfAFileHolding0x1AKeepsThePartAndSaysSo) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  const std::string data =
      "before\x1A"
      "after";
  WriteFile(rig.drive() + "/CTRLZ.BIN", data);
  ClientRun run = rig.Run({"get", "CTRLZ.BIN"});
  EXPECT_EQ(run.status, 7) << run.err;
  EXPECT_NE(run.err.find("after 6 of 12 bytes"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("yget"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(rig.local() + "/CTRLZ.BIN"), "before");
  run = rig.Run({"get", "CTRLZ.BIN", "-"});
  EXPECT_EQ(run.status, 7) << run.err;
  EXPECT_EQ(run.out, "before");
  run = rig.Run({"yget", "CTRLZ.BIN", "whole"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.local() + "/whole/CTRLZ.BIN"), data);
}

TEST(ClientBehaviourE2e, NamesPickedSuggestedSkippedAndFoldersMade) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.local() + "/a.bin", "alpha");
  WriteFile(rig.local() + "/report-2024.text", "report");
  WriteFile(rig.local() + "/b.txt", "beta");
  ClientRun run = rig.Run({"yput", "report-2024.text", "a.bin", "b.txt=NEW.TXT"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("skipped report-2024.text"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("yput report-2024.text=REPORT-2.TEX"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(rig.drive() + "/A.BIN"), "alpha");
  EXPECT_EQ(ReadFile(rig.drive() + "/NEW.TXT"), "beta");
  EXPECT_FALSE(Exists(rig.drive() + "/B.TXT"));

  run = rig.Run({"yget", "*.*", "in/sub"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.local() + "/in/sub/NEW.TXT"), "beta");
  WriteFile(rig.local() + "/in/sub/A.BIN", "mine");
  run = rig.Run({"yget", "*.*", "in/sub"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("skipped in/sub/A.BIN (exists"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("skipped in/sub/NEW.TXT (exists"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(rig.local() + "/in/sub/A.BIN"), "mine");
  run = rig.Run({"yget", "-f", "*.*", "in/sub"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.local() + "/in/sub/A.BIN"), "alpha");

  run = rig.Run({"get", "NEW.TXT", "in/sub"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("skipped NEW.TXT"), std::string::npos) << run.err;
  run = rig.Run({"get", "-f", "A.BIN", "in/sub/NEW.TXT"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.local() + "/in/sub/NEW.TXT"), "alpha");
}

// A script pipes its commands: no prompt text, help names help and quit, and the status is the
// last command's.
TEST(ClientBehaviourE2e, PromptFedByAScript) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  struct Case {
    std::string input;
    int status;
  };
  const Case cases[] = {
      {"pwd\nhelp\n", 0},
      {"pwd\ncd NOPE\n", 11},
      {"cd NOPE\npwd\nquit\n", 0},
      {"pwd\nfrobnicate\nquit\ncd NOPE\n", 1},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.input = c.input;
    const ClientRun run = rig.Run({}, options);
    EXPECT_EQ(run.status, c.status) << c.input << run.err;
    EXPECT_EQ(run.out.find("torbel>"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(0, 4), "C:\\\n") << c.input;
  }
  RunOptions options;
  options.input = "help\n";
  const ClientRun help = rig.Run({}, options);
  EXPECT_NE(help.out.find("  help\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  quit"), std::string::npos) << help.out;
}

// Standard input that is closed, cannot be read or never ends reading ends the prompt as its end
// does, at once: no prompt shown, nothing run, status 0. A client that waited on would be killed
// after the time-out (status -1).
TEST(ClientBehaviourE2e, PromptEndsOnAStandardInputItCannotRead) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  const struct {
    Stdin kind;
    const char* what;
  } cases[] = {
      {Stdin::kPipe, "empty"},
      {Stdin::kClosed, "closed"},
      {Stdin::kPipeWriteEnd, "write end of a pipe"},
      {Stdin::kTerminalWriteOnly, "terminal opened for writing"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.stdin_kind = c.kind;
    options.timeout_ms = 10000;
    const ClientRun run = rig.Run({}, options);
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.to_server, "") << c.what;
  }
  // The client still works with a closed standard input: `put -` reads it as empty.
  RunOptions closed;
  closed.stdin_kind = Stdin::kClosed;
  const ClientRun put = rig.Run({"put", "-", "EMPTY.TXT"}, closed);
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_TRUE(Exists(rig.drive() + "/EMPTY.TXT"));
  EXPECT_EQ(ReadFile(rig.drive() + "/EMPTY.TXT"), "");
}

TEST(ClientBehaviourE2e, OutputEtiquette) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  for (int i = 0; i < 120; ++i) WriteFile(rig.drive() + "/FILE" + std::to_string(i) + ".TXT", "x");
  RunOptions head;
  head.pipe_size = 4096;
  head.close_out_after = 200;
  ClientRun run = rig.Run({"dir"}, head);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  run = rig.Run({"pwd"});
  EXPECT_EQ(run.out, "C:\\\n") << run.err;

  run = rig.Run({"-p"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("-p needs a port"), std::string::npos) << run.err;
  RunOptions no_port;
  no_port.env = {{"TORBEL_CLIENT_PORT", "/dev/no-such-port"}};
  run = rig.Run({"-p", "/dev/no-such-port", "pwd"}, no_port);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("start the server on a virtual port"), std::string::npos) << run.err;
}

// On a virtual port yget asks with 'G': the PC streams without waiting for ACKs. A block
// damaged on the way cannot be sent again then: the batch ends and the file is not kept.
// Asking for each block, the same damage costs one repeat.
TEST(ClientBehaviourE2e, StreamedBatchEndsAtADamagedBlockAndAckedBatchRepeatsIt) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  const std::string data = RandomBytes(300000, 13);
  WriteFile(rig.drive() + "/DATA.BIN", data);
  ClientRun run = rig.Run({"yget", "DATA.BIN", "clean"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(rig.local() + "/clean/DATA.BIN") == data);
  const size_t g = run.to_server.find("YSDATA.BIN\r");
  ASSERT_NE(g, std::string::npos);
  EXPECT_EQ(run.to_server.find('C', g + 11), std::string::npos);  // only 'G' requests
  EXPECT_NE(run.to_server.find('G', g + 11), std::string::npos);

  RunOptions damage;
  damage.corrupt_at = 100000;
  damage.timeout_ms = 90000;
  run = rig.Run({"yget", "DATA.BIN", "streamed"}, damage);
  EXPECT_EQ(run.status, 6) << run.err;
  EXPECT_NE(run.err.find("arrived damaged"), std::string::npos) << run.err;
  EXPECT_FALSE(Exists(rig.local() + "/streamed/DATA.BIN"));
  run = rig.Run({"yget", "--no-stream", "DATA.BIN", "acked"}, damage);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(rig.local() + "/acked/DATA.BIN") == data);
}

// A client killed in the middle of a transfer leaves the PC in it: the next command finds the
// PC still answering as a YMODEM peer, ends the transfer with the cancel sequence and goes on.
TEST(ClientBehaviourE2e, TheNextCommandEndsATransferThatAKilledClientLeftRunning) {
  struct Case {
    std::vector<std::string> args;
    size_t after;  // bytes from the server before SIGKILL
  };
  const Case cases[] = {
      {{"yput", "BIG.BIN"}, 40},
      {{"yget", "--no-stream", "BIG.BIN", "in"}, 200000},
  };
  Rig rig;
  ASSERT_TRUE(rig.ready());
  const std::string data = RandomBytes(4 << 20, 14);
  WriteFile(rig.drive() + "/BIG.BIN", data);
  WriteFile(rig.local() + "/BIG.BIN", data);
  for (const Case& c : cases) {
    RunOptions kill;
    kill.signal = SIGKILL;
    kill.signal_after = c.after;
    rig.Run(c.args, kill);
    const ClientRun pwd = rig.Run({"pwd"});
    EXPECT_EQ(pwd.status, 0) << c.args[0] << "\n" << pwd.err;
    EXPECT_EQ(pwd.out, "C:\\\n") << c.args[0];
    EXPECT_NE(pwd.err.find("still in a YMODEM transfer; ending it"), std::string::npos) << pwd.err;
    const ClientRun again = rig.Run({"pwd"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
  }
}

// Only a regular file is replaced by renaming the received copy over it: a device or a FIFO is
// written straight through (and needs no -f), a symbolic link leads to the file replaced.
TEST(ClientBehaviourE2e, GetWritesThroughDevicesAndFifosAndFollowsLinks) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.drive() + "/NOTES.TXT", "notes\n");
  const std::string fifo = rig.local() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(symlink("fifo", (rig.local() + "/to-fifo").c_str()), 0);
  ClientRun run = rig.Run({"get", "NOTES.TXT", "to-fifo"});
  EXPECT_EQ(run.status, 0) << run.err;
  char got[64] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 6);
  EXPECT_STREQ(got, "notes\n");
  close(reader);
  // Standard output by its name, a link into /proc: the reader gets the bytes.
  run = rig.Run({"get", "NOTES.TXT", "/dev/stdout"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "notes\n");
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A null device of its own, made beside the test's files (root only).
  const std::string null = rig.local() + "/null";
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    for (const char* force : {"-f", "--force"}) {
      run = rig.Run({"get", force, "NOTES.TXT", null});
      EXPECT_EQ(run.status, 0) << run.err;
      ASSERT_EQ(lstat(null.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << force;
    }
    const std::string dev = rig.local() + "/dev";
    fs::create_directories(dev);
    ASSERT_EQ(mknod((dev + "/NOTES.TXT").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    run = rig.Run({"yget", "-f", "NOTES.TXT", dev});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(lstat((dev + "/NOTES.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(LocalFilesIn(dev), std::vector<std::string>{"NOTES.TXT"}) << "no part file left";
  }

  WriteFile(rig.local() + "/target.txt", "old");
  ASSERT_EQ(symlink("target.txt", (rig.local() + "/link.txt").c_str()), 0);
  run = rig.Run({"get", "NOTES.TXT", "link.txt"});
  EXPECT_EQ(run.status, 2) << "a link to a file replaces it: only with -f";
  run = rig.Run({"get", "-f", "NOTES.TXT", "link.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(lstat((rig.local() + "/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(rig.local() + "/target.txt"), "notes\n");

  // yget into a folder where the name is a link: the file it leads to gets the data.
  fs::create_directories(rig.local() + "/in");
  ASSERT_EQ(symlink("../target.txt", (rig.local() + "/in/NOTES.TXT").c_str()), 0);
  WriteFile(rig.local() + "/target.txt", "old");
  run = rig.Run({"yget", "--force", "NOTES.TXT", "in"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(lstat((rig.local() + "/in/NOTES.TXT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(rig.local() + "/target.txt"), "notes\n");
}

// What people expect of a command-line program: long options, help from the shell, "-" for
// standard input and output, failures that end non-zero, names refused before anything is
// sent, and a hint when the shell has expanded a pattern.
TEST(ClientBehaviourE2e, ConventionsOfACommandLineProgram) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.drive() + "/NOTES.TXT", "notes\n");
  WriteFile(rig.local() + "/a b.txt", "spaced");
  WriteFile(rig.local() + "/a.bin", "a");
  WriteFile(rig.local() + "/b.txt", "b");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // part of standard error ("" none at all)
    std::string out;  // part of standard output
  };
  // clang-format off
  const Case cases[] = {
      {{"--port", "/nonexistent/port", "pwd"}, 3, "cannot open /nonexistent/port", ""},
      {{"help"}, 0, "", "  yget [-f] [--stream|--no-stream] PATTERN [DIR]\n"},
      {{"help", "get"}, 0, "", "usage: get [-f|--force] REMOTE [LOCAL]\n"},
      {{"help", "frobnicate"}, 1, "help: unknown command 'frobnicate'", ""},
      {{"get", "NOTES.TXT", "copy.txt", "--force"}, 0, "", ""},
      {{"get", "--", "NOTES.TXT", "-"}, 0, "", "notes\n"},
      {{"get", "--frob", "NOTES.TXT"}, 1, "get: unknown option --frob", ""},
      {{"yget", "NOTES.TXT", "-"}, 1, "YMODEM names its own files", ""},
      {{"dir", "NOPE.TXT"}, 10, "dir NOPE.TXT: no such file", ""},
      {{"dir", "Q:"}, 11, "dir Q:: no such drive on the PC", ""},
      {{"cd", "Q:"}, 11, "cd Q:: the PC has no drive Q:", ""},
      {{"cd", "C:"}, 0, "", ""},
      {{"put", "a b.txt", "VERYLONGNAME.TXT"}, 1,
       "VERYLONGNAME.TXT is not a DOS 8.3 name; store it as VERYLONG.TXT with: put 'a b.txt' "
       "VERYLONG.TXT", ""},
      {{"put", "a b.txt", "SUB\\LONGER-NAME.TXT"}, 1, "with: put 'a b.txt' 'SUB\\LONGER-N.TXT'", ""},
      {{"put", "-"}, 1, "put - NAME", ""},
      {{"put", "a b.txt"}, 1, "a b.txt is not a DOS 8.3 name; store it as AB.TXT with: put 'a b.txt' AB.TXT", ""},
      {{"yget", "a.bin", "b.txt", "backup/"}, 1, "did the shell expand a pattern? Quote it", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const ClientRun run = rig.Run(c.args);
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << what;
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << what << "\n" << run.err;
    }
    EXPECT_NE(run.out.find(c.out), std::string::npos) << what << "\n" << run.out;
    if (c.args[0] == "put" || c.args[0] == "help") {
      EXPECT_EQ(run.to_server, "") << what;
    }
  }
  EXPECT_EQ(ReadFile(rig.local() + "/copy.txt"), "notes\n");
  EXPECT_FALSE(Exists(rig.local() + "/-"));

  fs::create_directories(rig.local() + "/sub");
  WriteFile(rig.local() + "/sub/notes.txt", "in a folder");
  ClientRun stored = rig.Run({"put", "sub/notes.txt"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(ReadFile(rig.drive() + "/NOTES.TXT"), "in a folder");

  RunOptions input;
  input.input = "from standard input\n";
  ClientRun run = rig.Run({"put", "-", "DATE.TXT"}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.drive() + "/DATE.TXT"), "from standard input\n");
  run = rig.Run({"yput", "-=PIPED.TXT"}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.drive() + "/PIPED.TXT"), "from standard input\n");

  run = rig.Run({"--help"});
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace torbel::client_test
