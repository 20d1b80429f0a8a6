// SPDX-License-Identifier: GPL-3.0-or-later
// YR and YS of the built server against lrzsz over a pty: files, sizes and times arrive equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/ymodem_e2e/lrzsz_harness.h"

namespace torbel::e2e {
namespace {

// Runs YR and YS of the real server against lrzsz's programs. The fixture starts the server on the
// slave with the pc folder as its drive; a test types the command on the master, lets sb or rb use
// that master until it exits, then asks for the result byte and compares folders. The order
// matters: the command must go out before the program starts, and the result can be asked for only
// after it ends, as both read the same master.
constexpr time_t kStamp = 1592224496;  // 15 June 2020 12:34:56 UTC, an even second as DOS keeps
constexpr double kChildTimeout = 120;

struct YmodemLrzszTest : ::testing::Test {
  void SetUp() override {
    root = MakeTempFolder("torbel-ymodem-e2e-");
    ASSERT_FALSE(root.empty());
    // sb sends from device, the server reads and writes pc, and rb stores into fetched.
    for (const char* name : {"device", "pc", "fetched"}) fs::create_directory(root / name);
    ASSERT_TRUE(line.ok());
    server = std::make_unique<ServerProcess>(TORBEL_BINARY, line.slave(), root / "pc");
    ASSERT_TRUE(server->running());
    // Once this ACK has come the server has opened its port, so a test's command cannot be dropped
    // during the start.
    ASSERT_TRUE(line.Attention()) << "the server does not answer ENQ";
  }
  void TearDown() override {
    // The server must end before its working folder is removed. A failed SetUp comes here too,
    // when there may be no server yet.
    server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Files of the given sizes in `folder`, named F<size>.BIN, each its own random content.
  std::map<std::string, std::string> MakeFiles(const fs::path& folder,
                                               const std::vector<size_t>& sizes) {
    std::map<std::string, std::string> files;
    for (size_t size : sizes) {
      std::string name = "F";
      name += std::to_string(size) + ".BIN";
      // The seed follows from the size, so files of different sizes also differ in their common
      // part. A size given twice would give one file only.
      files[name] = RandomBytes(size, static_cast<unsigned>(size) + 1);
      // Steps of 2 seconds keep the time even: 1025 bytes gives kStamp + 50, 1 MiB (1048576) gives
      // kStamp + 1152.
      WriteFile(folder / name, files[name], kStamp + static_cast<time_t>(2 * (size % 1000)));
    }
    return files;
  }

  // Works out the expected time from the size as MakeFiles does, so it fits only files made there.
  void ExpectEqualFiles(const std::map<std::string, std::string>& files, const fs::path& folder) {
    for (const auto& [name, data] : files) {
      const size_t size = data.size();
      // A missing file ends this comparison, but the calling test goes on.
      ASSERT_TRUE(fs::exists(folder / name)) << name;
      EXPECT_EQ(fs::file_size(folder / name), size) << name;
      // EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from printing up to a mebibyte of binary
      // data.
      EXPECT_TRUE(ReadFile(folder / name) == data) << name << ": content differs";
      EXPECT_EQ(ModificationTime(folder / name), kStamp + static_cast<time_t>(2 * (size % 1000)))
          << name;
    }
  }

  // YR, then sb sends the files.
  ChildRun ReceiveWithSb(const std::map<std::string, std::string>& files) {
    line.Send("YR");
    line.SetSpeed(38400);
    // -k makes sb use blocks of 1024 bytes.
    std::vector<std::string> argv = {"sb", "--ymodem", "-k"};
    // The map is sorted by name, so the batch goes out in name order and not in the order of the
    // sizes.
    for (const auto& [name, data] : files) argv.push_back(name);
    return RunOnLine(argv, line.master(), root / "device", kChildTimeout);
  }

  // YS of the pattern, then rb fetches.
  ChildRun SendToRb(const std::string& pattern, std::vector<std::string> options = {}) {
    line.Send("YS" + pattern + "\r");
    line.SetSpeed(38400);
    // -u keeps upper-case names; without it rb would store F128.BIN in lower case and the
    // comparison would not find it.
    std::vector<std::string> argv = {"rb", "--ymodem", "-u"};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildRun run = RunOnLine(argv, line.master(), root / "fetched", kChildTimeout);
    // rb flushes the line as it exits, which can drop its last ACK (of the empty header block)
    // before it leaves the pty; this stands in for that ACK. The server ignores it otherwise.
    line.Send("\x06");
    line.Drain(0.3);
    return run;
  }

  fs::path root;
  PtyLine line;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(YmodemLrzszTest, YrReceivesOneFileOfOneMebibyteFromSb) {
  // 1024 blocks of 1024 bytes: the block number is one byte, so it passes from 255 to 0 several
  // times in this file.
  const auto files = MakeFiles(root / "device", {1 << 20});
  const ChildRun run = ReceiveWithSb(files);
  ASSERT_TRUE(run.finished) << "sb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "pc");
}

TEST_F(YmodemLrzszTest, YrReceivesABatchOfEveryBlockBoundarySize) {
  // An empty file, then one byte below, at and above each of the two block sizes. 1025 leaves one
  // byte for the last block, so the padding must be cut off by the size in the header. 5000 is
  // four full blocks and 904 bytes.
  const auto files = MakeFiles(root / "device", {0, 1, 127, 128, 129, 1023, 1024, 1025, 5000});
  const ChildRun run = ReceiveWithSb(files);
  ASSERT_TRUE(run.finished) << "sb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "pc");
}

TEST_F(YmodemLrzszTest, YrReplacesAnOlderFileOfTheSameName) {
  // The name must be the one MakeFiles gives to 1025 bytes. The older file has 13 bytes and a time
  // 50 seconds earlier, so content, size and time each show whether it was replaced.
  WriteFile(root / "pc" / "F1025.BIN", "an older file", kStamp);
  const auto files = MakeFiles(root / "device", {1025});
  ASSERT_TRUE(ReceiveWithSb(files).finished);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "pc");
}

// The names in a folder, hidden ones included: what a receive leaves behind.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order; sorting makes the result comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(YmodemLrzszTest, TwoServersReceiveIntoOneFolderAtOnceAndEachFileArrivesWhole) {
  PtyLine second_line;
  ASSERT_TRUE(second_line.ok());
  ServerProcess second(TORBEL_BINARY, second_line.slave(), root / "pc");
  ASSERT_TRUE(second.running());
  ASSERT_TRUE(second_line.Attention()) << "the second server does not answer ENQ";
  fs::create_directory(root / "device2");
  const auto files = MakeFiles(root / "device", {400000, 300000, 200000});
  // One byte more per file keeps the names apart from the first batch, since both servers write
  // into the same folder.
  const auto others = MakeFiles(root / "device2", {400001, 300001, 200001});
  std::vector<std::string> argv = {"sb", "--ymodem", "-k"}, other_argv = argv;
  for (const auto& [name, data] : files) argv.push_back(name);
  for (const auto& [name, data] : others) other_argv.push_back(name);

  line.Send("YR");
  line.SetSpeed(38400);
  second_line.Send("YR");
  second_line.SetSpeed(38400);
  // Both senders are started before either is waited for, so the two transfers overlap.
  LineChild sender(argv, line.master(), root / "device");
  LineChild other_sender(other_argv, second_line.master(), root / "device2");
  const ChildRun run = sender.Wait(kChildTimeout);
  // The time limit runs from each sender's own start, so waiting in turn does not double it.
  const ChildRun other_run = other_sender.Wait(kChildTimeout);
  ASSERT_TRUE(run.finished && other_run.finished) << "sb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(other_run.status, 0);
  EXPECT_EQ(line.LastTransferResult(), 0);
  EXPECT_EQ(second_line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "pc");
  ExpectEqualFiles(others, root / "pc");
  std::vector<std::string> expected;
  for (const auto& [name, data] : files) expected.push_back(name);
  for (const auto& [name, data] : others) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  // An exact list also catches a leftover file that the comparisons by name would pass over.
  EXPECT_EQ(NamesIn(root / "pc"), expected) << "no working file is left";
}

TEST_F(YmodemLrzszTest, AFullDiskCancelsAtTheBlockThatMeetsItAndKeepsTheOlderFile) {
  // A server of its own on a fresh line (a line whose slave was closed reports a hang-up until
  // the next server opens it), one that cannot write past 4 KiB.
  PtyLine full_line;
  ASSERT_TRUE(full_line.ok());
  // Of the 10000 bytes, four blocks of 1024 fill the 4096 allowed; the fifth goes past the limit.
  ServerProcess full_server(TORBEL_BINARY, full_line.slave(), root / "pc", 4096);
  ASSERT_TRUE(full_server.running());
  ASSERT_TRUE(full_line.Attention()) << "the server does not answer ENQ";
  // Written by the test process, which the server's limit does not touch.
  WriteFile(root / "pc" / "F10000.BIN", "an older file", kStamp);
  const auto files = MakeFiles(root / "device", {10000});
  full_line.Send("YR");
  full_line.SetSpeed(38400);
  const ChildRun run = RunOnLine({"sb", "--ymodem", "-k", "F10000.BIN"}, full_line.master(),
                                 root / "device", kChildTimeout);
  ASSERT_TRUE(run.finished) << "sb did not end";
  EXPECT_NE(run.status, 0) << "blocks that were never written must not be acknowledged";
  EXPECT_EQ(full_line.LastTransferResult(), '%');
  EXPECT_EQ(ReadFile(root / "pc" / "F10000.BIN"), "an older file");
  // Neither a partial file nor a working file may stay beside the older one.
  EXPECT_EQ(NamesIn(root / "pc"), std::vector<std::string>{"F10000.BIN"});
}

// A name the PC cannot create is refused at its header: sb sees the cancel instead of the
// header's ACK, the file before it in the batch stays complete, and nothing else is made.
struct RefusedName {
  const char* what;
  std::string name;
};

// Takes the server and folders from the base fixture and adds the name as the parameter, so each
// name gets a fresh server.
struct YmodemRefusedNameTest : YmodemLrzszTest, ::testing::WithParamInterface<RefusedName> {};

TEST_P(YmodemRefusedNameTest, IsCancelledBeforeAnyOfItsDataAndKeepsTheEarlierFile) {
  // Made for every name, though only the directory case collides with it, so the list expected at
  // the end is the same for all.
  fs::create_directory(root / "pc" / "SUB.TXT");
  std::map<std::string, std::string> files = MakeFiles(root / "device", {3000});
  const std::string refused = RandomBytes(5000, 7);
  WriteFile(root / "device" / GetParam().name, refused, kStamp);
  line.Send("YR");
  line.SetSpeed(38400);
  // sb sends in the order of its arguments, so F3000.BIN is complete before the refused header
  // arrives.
  const ChildRun run = RunOnLine({"sb", "--ymodem", "-k", "F3000.BIN", GetParam().name},
                                 line.master(), root / "device", kChildTimeout);
  ASSERT_TRUE(run.finished) << "sb did not end";
  EXPECT_NE(run.status, 0) << "sb must not report the refused file as sent";
  EXPECT_EQ(line.LastTransferResult(), '&');
  ExpectEqualFiles(files, root / "pc");
  EXPECT_EQ(NamesIn(root / "pc"), (std::vector<std::string>{"F3000.BIN", "SUB.TXT"}));
}

// Twelve characters before the dot where DOS has eight, a second dot, bytes above 0x7F, and a
// valid name already taken by a directory. The label names the test, since the file names hold
// characters that GoogleTest does not allow there.
INSTANTIATE_TEST_SUITE_P(Names, YmodemRefusedNameTest,
                         ::testing::Values(RefusedName{"long", "VERYLONGNAME.TXT"},
                                           RefusedName{"two_dots", "A.B.C"},
                                           RefusedName{"high_bytes", "\xC3\xA9T\xC3\xA9.TXT"},
                                           RefusedName{"directory", "SUB.TXT"}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(YmodemLrzszTest, YsSendsAPatternThatRbReceives) {
  const auto files = MakeFiles(root / "pc", {0, 1, 127, 128, 129, 1023, 1024, 1025, 1 << 20});
  // Shows that the pattern selects: without this file, a server that sent the whole folder would
  // pass too.
  WriteFile(root / "pc" / "OTHER.TXT", "not matched", kStamp);
  const ChildRun run = SendToRb("*.BIN");
  ASSERT_TRUE(run.finished) << "rb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "fetched");
  EXPECT_FALSE(fs::exists(root / "fetched" / "OTHER.TXT"));
}

TEST_F(YmodemLrzszTest, YsRepeatsTheBlocksThatRbRejects) {
  const auto files = MakeFiles(root / "pc", {20000, 3000});
  // --errors makes rb report a false CRC error about every 5000 bytes, so the 23000 bytes here
  // need several repeats. Equal files then show that no block was lost or stored twice.
  const ChildRun run = SendToRb("F*.BIN", {"--errors", "5000"});
  ASSERT_TRUE(run.finished) << "rb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "fetched");
}

TEST_F(YmodemLrzszTest, YsOfAPatternThatMatchesNothingReportsNoSuchFile) {
  const ChildRun run = SendToRb("NONE*.BIN");
  ASSERT_TRUE(run.finished) << "rb did not end";
  // Only rb's end is required, not its status; the outcome is read from the server's result byte.
  EXPECT_EQ(line.LastTransferResult(), '#');
}

}  // namespace
}  // namespace torbel::e2e
