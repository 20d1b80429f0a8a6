// SPDX-License-Identifier: GPL-3.0-or-later
// torbel-client against the built server over pseudo-terminals: every command, its success and
// its failures with their exit statuses, raw and YMODEM transfers compared byte for byte and
// time for time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/client/client_harness.h"

namespace torbel::client_test {
namespace {

// Runs the client as a separate process against a live server and checks its exit status, its two
// output streams and the files left on either side. A test builds a Rig, places files in the
// server's drive or the client's local folder, then calls Run directly or hands a table of Step
// rows to RunSteps. The rows of a table share one server, so a row can depend on the directory,
// files or last result that earlier rows left. The seeded generator makes the same content on each
// run, so failures repeat.
std::string RandomBytes(size_t n, unsigned seed, bool without_ctrl_z) {
  std::mt19937 gen(seed);
  std::string data(n, '\0');
  for (char& c : data) {
    c = static_cast<char>(gen() & 0xFF);
    // A raw transfer ends at the first 0x1A, so content for put and get must not hold one;
    // replacing it keeps the length at n.
    if (without_ctrl_z && c == '\x1A') c = 'z';
  }
  return data;
}

// One command and what it must give. The texts are searched for as substrings, so an empty out or
// err matches whatever was printed: it means "not checked", not "must be empty".
struct Step {
  std::vector<std::string> args;
  int status;
  std::string out;  // expected in standard output
  std::string err;  // expected in standard error
};

// Runs the rows in order on the same rig. A mismatch is recorded with EXPECT, so the later rows
// still run, and the label with the first two arguments tells which row failed. Each row needs at
// least the command name, since args[0] is read unconditionally.
void RunSteps(Rig& rig, const std::vector<Step>& steps, const std::string& label) {
  for (const Step& step : steps) {
    const ClientRun run = rig.Run(step.args);
    const std::string what =
        label + ": " + step.args[0] + (step.args.size() > 1 ? " " + step.args[1] : "");
    EXPECT_EQ(run.status, step.status) << what << "\n" << run.err;
    EXPECT_NE(run.out.find(step.out), std::string::npos) << what << "\n" << run.out;
    EXPECT_NE(run.err.find(step.err), std::string::npos) << what << "\n" << run.err;
  }
}

// The directory commands, with and without the server's Ctrl-Z after success.
TEST(ClientE2e, DirectoryCommandsReportSuccessAndEachFailure) {
  for (const std::vector<std::string>& server_args :
       {std::vector<std::string>{}, std::vector<std::string>{"-z"}}) {
    // A new rig for each server mode, so the second pass does not meet the files and folders of
    // the first.
    Rig rig(server_args);
    ASSERT_TRUE(rig.ready());
    WriteFile(rig.drive() + "/A.TXT", "alpha\r\n");
    WriteFile(rig.drive() + "/B.TXT", "beta\r\n");
    const std::vector<Step> steps = {
        {{"speed"}, 0, "38400 baud", ""},
        {{"pwd"}, 0, "C:\\\n", ""},
        {{"mkdir", "SUB"}, 0, "", ""},
        {{"mkdir", "SUB"}, 12, "", "'+' the directory cannot be created"},
        {{"cd", "SUB"}, 0, "", ""},
        {{"pwd"}, 0, "C:\\SUB\n", ""},
        {{"cd", "\\"}, 0, "", ""},
        {{"cd", "NOPE"}, 11, "", "'-' no such directory"},
        {{"rmdir", "NOPE"}, 11, "", "'-' no such directory"},
        {{"rmdir", "A.TXT"}, 13, "", "'/' the directory cannot be removed"},
        {{"dir"}, 0, "A.TXT", ""},
        {{"dir", "*.TXT"}, 0, "B.TXT", ""},
        {{"del", "NOPE.*"}, 10, "", "'#' no such file"},
        {{"del", "B.TXT"}, 0, "", ""},
        {{"rmdir", "SUB"}, 0, "", ""},
        {{"result"}, 0, "succeeded", ""},
    };
    RunSteps(rig, steps, server_args.empty() ? "plain" : "-z");
    EXPECT_FALSE(Exists(rig.drive() + "/B.TXT"));
    EXPECT_TRUE(Exists(rig.drive() + "/A.TXT"));
    EXPECT_FALSE(Exists(rig.drive() + "/SUB"));
    EXPECT_EQ(rig.Stop(), 0);
  }
}

TEST(ClientE2e, DirListingArrivesWithLfLineEnds) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.drive() + "/NOTES.TXT", "x");
  const ClientRun run = rig.Run({"dir"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("NOTES.TXT"), std::string::npos) << run.out;
  // One CR anywhere in the output fails this, not only one at the end of the NOTES.TXT line.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

TEST(ClientE2e, RawPutAndGetRoundTrip) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  // The bytes are random apart from 0x1A, so CR, LF and zero bytes may occur, and any translation
  // on the way would break the comparisons.
  const std::string data = RandomBytes(3000, 1, true);
  WriteFile(rig.local() + "/notes.txt", data);
  // With no second name, put derives the DOS name itself: notes.txt is stored as NOTES.TXT.
  ClientRun run = rig.Run({"put", "notes.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.drive() + "/NOTES.TXT"), data);
  run = rig.Run({"put", "notes.txt", "COPY.TXT"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = rig.Run({"get", "COPY.TXT", "back.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.local() + "/back.txt"), data);
  run = rig.Run({"get", "NOTES.TXT", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, data);
}

TEST(ClientE2e, RawTransferFailures) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.local() + "/keep.txt", "old");
  // The literal is split because \x1A would otherwise take the following c and d as further hex
  // digits. The explicit length covers a, b, 0x1A, c and d.
  WriteFile(rig.local() + "/ctrlz.bin", std::string("ab\x1A"
                                                    "cd",
                                                    5));
  WriteFile(rig.drive() + "/ONE.TXT", "#");
  // The first row passes -f so that the existing keep.txt is no obstacle and the failure comes
  // from the missing remote file; the check after the table shows that the old content survived
  // even so. The second row is refused on the client's side, and no CTRLZ.BIN appears on the
  // drive.
  const std::vector<Step> steps = {
      {{"get", "-f", "NOPE.TXT", "keep.txt"}, 10, "", "'#' no such file"},
      {{"put", "ctrlz.bin", "CTRLZ.BIN"}, 2, "", "yput"},
      {{"put", "missing.txt"}, 2, "", "missing.txt"},
      {{"put", "keep.txt", "NOSUCH\\KEEP.TXT"}, 17, "", "'&'"},
      {{"get", "ONE.TXT", "-"}, 0, "#", ""},  // a file holding '#' alone is data, not a result
  };
  RunSteps(rig, steps, "raw");
  EXPECT_EQ(ReadFile(rig.local() + "/keep.txt"), "old");  // a failed get leaves it alone
  EXPECT_FALSE(Exists(rig.drive() + "/CTRLZ.BIN"));
}

TEST(ClientE2e, WriteProtectedDriveIsReported) {
  Rig rig({}, {}, ":ro");
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.local() + "/a.txt", "data");
  // Both ways of creating something on the drive, a folder and a file, must end in the same status
  // 14.
  const std::vector<Step> steps = {
      {{"mkdir", "NEW"}, 14, "", "'!' the disk is write-protected"},
      {{"put", "a.txt"}, 14, "", "'!' the disk is write-protected"},
  };
  RunSteps(rig, steps, "read-only");
}

TEST(ClientE2e, RawGetIsPausedByXoffWhileItsOutputIsBehindAndResumedByXon) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  // 12 KiB is three times the 4096-byte pipe set below, so the output cannot fit while the harness
  // holds off reading, and the client has to pause the server.
  const std::string data = RandomBytes(12 * 1024, 2, true);
  WriteFile(rig.drive() + "/LONG.BIN", data);
  RunOptions options;
  options.pipe_size = 4096;
  options.hold_output_until_xoff = true;
  const ClientRun run = rig.Run({"get", "LONG.BIN", "-"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.saw_xoff_then_xon);
  // The sizes are compared first because a failure then prints two numbers; the content check uses
  // EXPECT_TRUE to keep the binary data out of the log.
  EXPECT_EQ(run.out.size(), data.size());
  EXPECT_TRUE(run.out == data);
}

// The PC dates received files with the header's seconds read as its local time: both ends run
// three hours east of UTC, so a naive conversion would shift the stored times.
TEST(ClientE2e, YmodemRoundTripKeepsBytesNamesAndTimes) {
  // POSIX TZ offsets count westwards, so XYZ-3 means UTC+3. The map goes to the rig and to the
  // client's options, because each process takes its zone from its own environment.
  const std::map<std::string, std::string> zone = {{"TZ", "XYZ-3"}};
  Rig rig({}, zone);
  ASSERT_TRUE(rig.ready());
  struct File {
    std::string name;
    std::string data;
    long mtime;
  };
  // The sizes exercise YMODEM's blocks of 128 and 1024 bytes: 100 fits in a short block with
  // padding, 1100 is 1024 plus 76, and the empty file has no data at all. Padding left on a
  // received file would show as a wrong length. The times differ, so one file's time given to
  // another would show too.
  const std::vector<File> files = {
      {"BIG.BIN", RandomBytes(1 << 20, 3, false), 1700000000},
      {"SMALL.TXT", RandomBytes(100, 4, false), 1600000002},
      {"EDGE.DAT", RandomBytes(1100, 5, false), 1500000004},
      {"EMPTY.DAT", "", 1400000006},
  };
  std::vector<std::string> args = {"yput"};
  for (const File& f : files) {
    WriteFile(rig.local() + "/" + f.name, f.data, f.mtime);
    args.push_back(f.name);
  }
  RunOptions options;
  options.env = zone;
  options.timeout_ms = 120000;
  ClientRun run = rig.Run(args, options);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const File& f : files) {
    EXPECT_TRUE(ReadFile(rig.drive() + "/" + f.name) == f.data) << f.name;
    EXPECT_EQ(FileTime(rig.drive() + "/" + f.name), f.mtime) << f.name;
  }
  std::filesystem::create_directories(rig.local() + "/back");
  // The pattern brings back what yput stored, into a new folder, so the originals in the local
  // folder cannot be mistaken for received files.
  run = rig.Run({"yget", "*.*", "back"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const File& f : files) {
    EXPECT_TRUE(ReadFile(rig.local() + "/back/" + f.name) == f.data) << f.name;
    EXPECT_EQ(FileTime(rig.local() + "/back/" + f.name), f.mtime) << f.name;
  }
  run = rig.Run({"result"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(ClientE2e, SlowModeKeepsYmodemAt19200) {
  Rig rig({"-s"});
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.local() + "/a.bin", RandomBytes(5000, 6, false), 1600000000);
  // The speed report must name the reduced rate before the transfer is tried; the yput below then
  // shows that a batch still gets through in this mode.
  ClientRun run = rig.Run({"speed"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("19200 baud for YMODEM (slow mode)"), std::string::npos) << run.out;
  run = rig.Run({"yput", "a.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(rig.drive() + "/A.BIN"), ReadFile(rig.local() + "/a.bin"));
}

TEST(ClientE2e, YmodemFailures) {
  Rig rig({}, {}, "");
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.local() + "/long-name.text", "x");
  WriteFile(rig.local() + "/a-file", "x");
  // The result row must directly follow the failed yget, whose '#' it reports again. The suggested
  // name keeps eight characters of the stem and three of the extension: long-name.text becomes
  // LONG-NAM.TEX.
  const std::vector<Step> steps = {
      {{"yget", "NOPE.*"}, 10, "", "'#' no such file"},
      {{"result"}, 10, "", "'#' no such file"},
      {{"yput", "long-name.text"}, 1, "", "not a DOS 8.3 name; store it as LONG-NAM.TEX"},
      {{"yput", "missing.bin"}, 2, "", "missing.bin"},
      {{"yget", "*.*", "a-file"}, 2, "", "not a folder"},
      {{"yget", "--fast", "*.*"}, 1, "", "unknown option --fast"},
  };
  RunSteps(rig, steps, "ymodem");
}

// A batch from which the PC left a file out (one of 4 GiB or more, which YMODEM cannot announce)
// ends with '#' after the other files: yget keeps those and says that some were left out.
TEST(ClientE2e, YgetOfABatchThePcLeftAFileOutOfKeepsTheRestAndSaysSo) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.drive() + "/SMALL.TXT", "small");
  WriteFile(rig.drive() + "/BIG.BIN", "");
  // 5 GiB is 5368709120 bytes, above the 4 GiB limit of 4294967296; the ull suffix is needed
  // because the shift would overflow an int.
  std::filesystem::resize_file(rig.drive() + "/BIG.BIN", 5ull << 30);  // sparse
  const ClientRun run = rig.Run({"yget", "*.*", "back"});
  // Status 8 sets a partly delivered batch apart from status 10, where nothing matched; the plain
  // "no such file" text must therefore not appear either.
  EXPECT_EQ(run.status, 8) << run.err;
  EXPECT_NE(run.err.find("the server sent 1 file and left out others that match"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("no such file"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(rig.local() + "/back/SMALL.TXT"), "small");
  EXPECT_FALSE(Exists(rig.local() + "/back/BIG.BIN"));
}

// The PC cancels the batch when it cannot create the file; YE then says why.
TEST(ClientE2e, YputToAWriteProtectedDriveReportsTheResultOfYe) {
  Rig rig({}, {}, ":ro");
  ASSERT_TRUE(rig.ready());
  WriteFile(rig.local() + "/a.bin", "data");
  RunOptions options;
  options.timeout_ms = 90000;
  const ClientRun run = rig.Run({"yput", "a.bin"}, options);
  EXPECT_EQ(run.status, 14) << run.err;
  EXPECT_NE(run.err.find("'!' the disk is write-protected"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("cancelled by the PC"), std::string::npos) << run.err;
  // Exactly one line: the reason obtained through YE stands in place of the cancel message, not
  // beside it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_FALSE(Exists(rig.drive() + "/A.BIN"));
}

TEST(ClientE2e, SilentServerIsReportedNotAwaited) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  // The server is stopped while the rig stays, so the client is given a port on which nobody
  // answers: status 4, as opposed to 3 for a port it cannot open.
  ASSERT_EQ(rig.Stop(), 0);
  RunOptions options;
  // Bounds the wait: a client still waiting after 20 seconds would be killed and fail the status
  // check.
  options.timeout_ms = 20000;
  const ClientRun run = rig.Run({"pwd"}, options);
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("no answer from the server on " + rig.port_prefix()), std::string::npos)
      << run.err;
}

TEST(ClientE2e, PromptRunsOneCommandALine) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  RunOptions options;
  // The script covers quotes taken off an argument, an empty line, and an unknown command that
  // does not end the prompt. The status is still 0 because help, the last command before quit,
  // succeeds.
  options.input = "mkdir \"NEW\"\n\ncd NEW\nfrobnicate\npwd\nhelp\nquit\npwd\n";
  const ClientRun run = rig.Run({}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("C:\\NEW\n"), std::string::npos) << run.out;
  // The first and last occurrence coincide only if the path was printed once; the pwd after quit
  // would have added a second.
  EXPECT_EQ(run.out.find("C:\\NEW\n"), run.out.rfind("C:\\NEW\n"));  // nothing after quit
  EXPECT_NE(run.out.find("yput FILE[=NAME]..."), std::string::npos);
  EXPECT_NE(run.err.find("unknown command 'frobnicate'"), std::string::npos) << run.err;
  EXPECT_TRUE(Exists(rig.drive() + "/NEW"));
}

TEST(ClientE2e, UsageErrorsAndHelp) {
  Rig rig;
  ASSERT_TRUE(rig.ready());
  // An empty path is answered like a missing one, and 81 characters is one more than the longest
  // path allowed.
  const std::vector<Step> steps = {
      {{"frobnicate"}, 1, "", "unknown command"},
      {{"cd"}, 1, "", "usage: cd PATH"},
      {{"cd", ""}, 1, "", "usage: cd PATH"},
      {{"cd", std::string(81, 'A')}, 1, "", "at most 80"},
      {{"--help"}, 0, "Exit status:", ""},
      {{"--version"}, 0, "torbel-client ", ""},
      {{"-x"}, 1, "", "unknown option"},
  };
  RunSteps(rig, steps, "usage");
  // A Step holds a single expected text per stream, so the further parts of the help are checked
  // on a run of their own.
  const ClientRun help = rig.Run({"--help"});
  EXPECT_NE(help.out.find("'#' no such file"), std::string::npos);
  EXPECT_NE(help.out.find("yput FILE[=NAME]..."), std::string::npos);
  for (const char* form : {"tcp:HOST:PORT", "tcp-listen:[ADDR:]PORT", "rfc2217:HOST:PORT"}) {
    EXPECT_NE(help.out.find(form), std::string::npos) << form;
  }
}

}  // namespace
}  // namespace torbel::client_test
