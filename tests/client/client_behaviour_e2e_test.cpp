// SPDX-License-Identifier: GPL-3.0-or-later
// torbel-client as a file-transfer command is expected to behave, against the built server:
// Ctrl-C and SIGTERM in the middle of transfers, what the next command then sees, raw streams
// cut short by 0x1A, local and DOS names, the prompt fed by a script, closed pipes, and the
// streaming batch send with a damaged block.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/client/client_harness.h"

namespace torbel::client_test {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(n, '\0');
  for (char& c : data) {
    c = static_cast<char>(gen() & 0xFF);
    if (c == '\x1A') c = 'z';
  }
  return data;
}

std::vector<std::string> LocalFiles(const Rig& rig) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(rig.local())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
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
TEST(ClientBehaviourE2e, InterruptedTransfersLeaveNothingAndTheNextCommandWorks) {
  struct Case {
    std::vector<std::string> args;
    int signal;
    size_t after;  // bytes from the server before the signal
    int status;
  };
  const Case cases[] = {
      {{"yget", "--no-stream", "BIG.BIN"}, SIGINT, 200000, 130},
      {{"yget", "--stream", "BIG.BIN"}, SIGTERM, 200000, 143},
      {{"get", "BIG.BIN"}, SIGINT, 3000, 130},
  };
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.drive() + "/BIG.BIN", RandomBytes(4 << 20, 11));
  for (const Case& c : cases) {
    RunOptions options;
    options.signal = c.signal;
    options.signal_after = c.after;
    options.timeout_ms = 60000;
    const ClientRun run = rig.Run(c.args, options);
    EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_TRUE(LocalFiles(rig).empty()) << c.args[0] << ": " << LocalFiles(rig)[0];
    const ClientRun pwd = rig.Run({"pwd"});
    EXPECT_EQ(pwd.status, 0) << c.args[0] << "\n" << pwd.err;
    EXPECT_EQ(pwd.out, "C:\\\n") << c.args[0];
  }
}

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

}  // namespace
}  // namespace torbel::client_test
