// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/line_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace torbel::host {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMs = 1000000;

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("trace_test_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path path_;
};

std::string Row(uint64_t ns, Direction direction, std::string_view bytes) {
  return FormatTraceLine(ns, direction, reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size());
}

void Put(LineTrace& trace, uint64_t ns, Direction direction, std::string_view bytes) {
  trace.Record(ns, direction, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(LineTraceFormat, LinesShowTimeDirectionHexAndText) {
  const uint8_t bytes[] = {0x05, 'L', 'A', 0x0D};
  EXPECT_EQ(FormatTraceLine(12345678000ULL, Direction::kFromDevice, bytes, 4),
            "    12.345678 PC<   05 4C 41 0D" + std::string(36, ' ') + "  |.LA.|");
  const uint8_t ack = 0x06;
  EXPECT_EQ(FormatTraceLine(0, Direction::kToDevice, &ack, 1).substr(0, 22),
            "     0.000000 PC>   06");
}

TEST_F(TraceFile, BeginsWithTheLegendEachTimeItIsOpened) {
  { LineTrace trace(path_.c_str()); }
  { LineTrace trace(path_.c_str()); }
  EXPECT_EQ(Lines(), (std::vector<std::string>{kTraceLegend, kTraceLegend}));
  EXPECT_EQ(kTraceLegend[0], '#');
}

// Bytes written and read one at a time, as a paced line and the ring's reads give them.
TEST_F(TraceFile, ConsecutiveBytesOfOneDirectionShareALine) {
  const auto to = Direction::kToDevice;
  const auto from = Direction::kFromDevice;
  {
    LineTrace trace(path_.c_str());
    Put(trace, 1 * kMs, from, "\x05");
    Put(trace, 2 * kMs, to, "\x06");
    const std::string argument = "LNOTES.TXT\r";
    for (size_t i = 0; i < argument.size(); ++i) {
      Put(trace, (3 + i) * kMs, from, argument.substr(i, 1));
    }
    Put(trace, 20 * kMs, to, "0123456789abcdefXYZ");  // 16 to a line
    Put(trace, 21 * kMs, to, "!");
    Put(trace, 500 * kMs, to, "?");  // after a pause
    trace.Note(501 * kMs, "speed 38400");
    Put(trace, 502 * kMs, from, "\x15");
  }
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         kTraceLegend,
                         Row(1 * kMs, from, "\x05"),
                         Row(2 * kMs, to, "\x06"),
                         Row(3 * kMs, from, "LNOTES.TXT\r"),
                         Row(20 * kMs, to, "0123456789abcdef"),
                         Row(20 * kMs, to, "XYZ!"),
                         Row(500 * kMs, to, "?"),
                         "     0.501000 ---- speed 38400",
                         Row(502 * kMs, from, "\x15"),
                     }));
}

TEST_F(TraceFile, LineBeingGatheredIsWrittenWhenItsPauseHasPassed) {
  LineTrace trace(path_.c_str());
  EXPECT_EQ(trace.Deadline(), UINT64_MAX);
  Put(trace, 1000 * kMs, Direction::kFromDevice, "\x05");
  const uint64_t due = trace.Deadline();
  EXPECT_GT(due, 1000 * kMs);
  EXPECT_LE(due, 1000 * kMs + LineTrace::kPauseNs + 1);
  trace.Flush(1000 * kMs + LineTrace::kPauseNs + 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{kTraceLegend,
                                               Row(1000 * kMs, Direction::kFromDevice, "\x05")}));
  EXPECT_EQ(trace.Deadline(), UINT64_MAX);
}

TEST(LineTraceFile, NoPathMeansNoTraceAndAnUnwritablePathSaysWhy) {
  LineTrace none(nullptr);
  EXPECT_FALSE(none.is_open());
  EXPECT_EQ(none.error(), 0);
  const uint8_t b = 1;
  none.Record(0, Direction::kToDevice, &b, 1);  // harmless
  LineTrace unwritable("/nonexistent/folder/trace");
  EXPECT_FALSE(unwritable.is_open());
  EXPECT_EQ(unwritable.error(), ENOENT);
}

}  // namespace
}  // namespace torbel::host
