// YR and YS of the built server against lrzsz over a pty: files, sizes and times arrive equal.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/ymodem_e2e/lrzsz_harness.h"

namespace torbel::e2e {
namespace {

constexpr time_t kStamp = 1592224496;  // 15 June 2020 12:34:56 UTC, an even second as DOS keeps
constexpr double kChildTimeout = 120;

struct YmodemLrzszTest : ::testing::Test {
  void SetUp() override {
    root = MakeTempFolder("torbel-ymodem-e2e-");
    ASSERT_FALSE(root.empty());
    for (const char* name : {"device", "pc", "fetched"}) fs::create_directory(root / name);
    ASSERT_TRUE(line.ok());
    server = std::make_unique<ServerProcess>(TORBEL_BINARY, line.slave(), root / "pc");
    ASSERT_TRUE(server->running());
    ASSERT_TRUE(line.Attention()) << "the server does not answer ENQ";
  }
  void TearDown() override {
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
      files[name] = RandomBytes(size, static_cast<unsigned>(size) + 1);
      WriteFile(folder / name, files[name], kStamp + static_cast<time_t>(2 * (size % 1000)));
    }
    return files;
  }

  void ExpectEqualFiles(const std::map<std::string, std::string>& files, const fs::path& folder) {
    for (const auto& [name, data] : files) {
      const size_t size = data.size();
      ASSERT_TRUE(fs::exists(folder / name)) << name;
      EXPECT_EQ(fs::file_size(folder / name), size) << name;
      EXPECT_TRUE(ReadFile(folder / name) == data) << name << ": content differs";
      EXPECT_EQ(ModificationTime(folder / name), kStamp + static_cast<time_t>(2 * (size % 1000)))
          << name;
    }
  }

  // YR, then sb sends the files.
  ChildRun ReceiveWithSb(const std::map<std::string, std::string>& files) {
    line.Send("YR");
    line.SetSpeed(38400);
    std::vector<std::string> argv = {"sb", "--ymodem", "-k"};
    for (const auto& [name, data] : files) argv.push_back(name);
    return RunOnLine(argv, line.master(), root / "device", kChildTimeout);
  }

  // YS of the pattern, then rb fetches.
  ChildRun SendToRb(const std::string& pattern, std::vector<std::string> options = {}) {
    line.Send("YS" + pattern + "\r");
    line.SetSpeed(38400);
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
  const auto files = MakeFiles(root / "device", {1 << 20});
  const ChildRun run = ReceiveWithSb(files);
  ASSERT_TRUE(run.finished) << "sb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "pc");
}

TEST_F(YmodemLrzszTest, YrReceivesABatchOfEveryBlockBoundarySize) {
  const auto files = MakeFiles(root / "device", {0, 1, 127, 128, 129, 1023, 1024, 1025, 5000});
  const ChildRun run = ReceiveWithSb(files);
  ASSERT_TRUE(run.finished) << "sb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "pc");
}

TEST_F(YmodemLrzszTest, YrReplacesAnOlderFileOfTheSameName) {
  WriteFile(root / "pc" / "F1025.BIN", "an older file", kStamp);
  const auto files = MakeFiles(root / "device", {1025});
  ASSERT_TRUE(ReceiveWithSb(files).finished);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "pc");
}

TEST_F(YmodemLrzszTest, YsSendsAPatternThatRbReceives) {
  const auto files = MakeFiles(root / "pc", {0, 1, 127, 128, 129, 1023, 1024, 1025, 1 << 20});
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
  const ChildRun run = SendToRb("F*.BIN", {"--errors", "5000"});
  ASSERT_TRUE(run.finished) << "rb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(line.LastTransferResult(), 0);
  ExpectEqualFiles(files, root / "fetched");
}

TEST_F(YmodemLrzszTest, YsOfAPatternThatMatchesNothingReportsNoSuchFile) {
  const ChildRun run = SendToRb("NONE*.BIN");
  ASSERT_TRUE(run.finished) << "rb did not end";
  EXPECT_EQ(line.LastTransferResult(), '#');
}

}  // namespace
}  // namespace torbel::e2e
