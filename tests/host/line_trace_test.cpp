// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/line_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace torbel::host {
namespace {

namespace fs = std::filesystem;

// Checks the text trace of a serial line: the look of a row, the reading of a size limit, and how
// LineTrace gathers bytes into rows and moves a full file aside. Times given to a trace are
// monotonic nanoseconds, and kWall is the wall-clock time at their zero, so 12 s prints as
// 10:00:12. Most tests close the trace in an inner block before they read the file, since its last
// row may still be gathering until then.
constexpr uint64_t kMs = 1000000;
// The traces below start their monotonic clock at 2026-12-25 10:00:00 UTC, and run in UTC.
constexpr int64_t kWall = 1798192800LL * 1000000000LL;
constexpr int64_t kHour = 3600LL * 1000000000LL;

// Rows show local time, so the zone is pinned to keep the expected texts the same on any machine.
// tzset makes the C library take up the changed variable.
void InUtc() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

// Gives each test a path of its own, made from the process id and the test name, so that tests
// running side by side do not share a file.
class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    InUtc();
    path_ = fs::temp_directory_path() /
            ("trace_test_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A trace appends to an existing file, so a leftover would add lines and upset the counts.
    fs::remove(path_);
  }
  void TearDown() override {
    fs::remove(path_);
    fs::remove(Previous());
  }
  // Must match the name LineTrace gives the file it moves aside: ".1" after the whole file name.
  fs::path Previous() const { return path_.string() + ".1"; }
  std::vector<std::string> Lines() const { return LinesOf(path_); }
  // A file that cannot be opened gives no lines, so callers check the size before they index.
  static std::vector<std::string> LinesOf(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path path_;
};

// Builds the expected row with the formatter itself, so the file tests check only gathering and
// order; the LineTraceFormat test pins the layout.
std::string Row(uint64_t ns, Direction direction, std::string_view bytes) {
  return FormatTraceLine(kWall + static_cast<int64_t>(ns), direction,
                         reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Put(LineTrace& trace, uint64_t ns, Direction direction, std::string_view bytes) {
  trace.Record(ns, direction, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(LineTraceFormat, LinesShowTimeOfDayDirectionHexAndText) {
  InUtc();
  const uint8_t bytes[] = {0x05, 'L', 'A', 0x0D};
  // 12345678000 ns is 12.345678 s after 10:00. The 36 spaces stand for the 12 unused places of a
  // 16-byte row, three columns each.
  EXPECT_EQ(FormatTraceLine(kWall + 12345678000LL, Direction::kFromDevice, bytes, 4),
            "10:00:12.345678 PC<   05 4C 41 0D" + std::string(36, ' ') + "  |.LA.|");
  const uint8_t ack = 0x06;
  // 10:00 plus 13 h 59 min is 23:59. The first 24 characters reach just past the first hex byte.
  EXPECT_EQ(
      FormatTraceLine(kWall + 13 * kHour + 59 * 60 * 1000000000LL, Direction::kToDevice, &ack, 1)
          .substr(0, 24),
      "23:59:00.000000 PC>   06");
}

TEST(LineTraceFormat, TheSizeLimitTakesBytesAndKMG) {
  // clang-format off
  const struct { const char* text; bool valid; uint64_t limit; } cases[] = {
      {"0", true, 0}, {"4096", true, 4096}, {"64k", true, 65536}, {"64K", true, 65536},
      {"10M", true, 10485760}, {"2G", true, 2147483648ULL},
      {"", false, 0}, {"M", false, 0}, {"-5", false, 0}, {"10m", false, 0}, {"10MB", false, 0},
      {"1.5M", false, 0}, {" 10", false, 0}, {"99999999999999999999", false, 0},
      {"17179869184G", false, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A value no case expects, to show that a rejected text leaves the caller's limit untouched.
    // 17179869184G is 2^34 times 2^30, or 2^64, one more than the type holds.
    uint64_t limit = 7;
    EXPECT_EQ(ParseTraceLimit(c.text, limit), c.valid) << c.text;
    EXPECT_EQ(limit, c.valid ? c.limit : 7) << c.text;
  }
}

TEST_F(TraceFile, EachOpenWritesTheLegendAndTheDateAndTimeOfDay) {
  { LineTrace trace(path_.c_str(), LineTrace::kDefaultLimit, kWall); }
  { LineTrace trace(path_.c_str(), LineTrace::kDefaultLimit, kWall + 24 * kHour); }
  const std::vector<std::string> lines = Lines();
  // Two lines for each open: the second open appends and keeps the first's.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kTraceLegend);
  EXPECT_EQ(lines[0][0], '#');
  // The monotonic clock has run less than a minute in this test program.
  EXPECT_TRUE(lines[1].starts_with("# 2026-12-25 10:00:")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" +0000 trace opened")) << lines[1];
  EXPECT_EQ(lines[2], kTraceLegend);
  EXPECT_TRUE(lines[3].starts_with("# 2026-12-26 10:00:")) << lines[3];
}

TEST_F(TraceFile, ANewDayGetsALineWithItsDate) {
  {
    LineTrace trace(path_.c_str(), LineTrace::kDefaultLimit, kWall);
    Put(trace, 13 * kHour + 59 * 60 * 1000000000ULL, Direction::kFromDevice, "\x05");
    // 14 h after 10:00 is midnight, so this row falls 1000 ns into the next day and needs the date
    // line before it.
    Put(trace, 14 * kHour + 1000, Direction::kToDevice, "\x06");
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[2].starts_with("23:59:00.000000 PC<   05")) << lines[2];
  EXPECT_EQ(lines[3], "# 2026-12-26 00:00:00 +0000 a new day");
  EXPECT_TRUE(lines[4].starts_with("00:00:00.000001 PC>   06")) << lines[4];
}

TEST_F(TraceFile, TheSizeLimitKeepsOnePreviousFile) {
  constexpr uint64_t kLimit = 8192;
  constexpr int kRows = 400;  // 400 lines of 16 bytes, about 35 KB: several files' worth
  {
    LineTrace trace(path_.c_str(), kLimit, kWall);
    for (int i = 0; i < kRows; ++i) {
      // Sixteen bytes fill a row, so each call makes one. Row i is stamped i / 5 seconds after
      // 10:00, from which its number can be worked out again below.
      Put(trace, static_cast<uint64_t>(i) * 200 * kMs, Direction::kToDevice, "0123456789abcdef");
    }
  }
  ASSERT_TRUE(fs::exists(Previous()));
  EXPECT_LE(fs::file_size(path_), kLimit);
  EXPECT_LE(fs::file_size(Previous()), kLimit);
  // A file is moved aside only when the next row would not fit, so it ends near the limit; 200
  // bytes is a little over two rows.
  EXPECT_GT(fs::file_size(Previous()), kLimit - 200);
  const std::vector<std::string> now = Lines();
  const std::vector<std::string> before = LinesOf(Previous());
  ASSERT_GE(now.size(), 3u);
  ASSERT_GE(before.size(), 3u);
  EXPECT_EQ(now[0], kTraceLegend);
  EXPECT_TRUE(now[1].ends_with("trace continued; what came before is in " + Previous().string()))
      << now[1];
  EXPECT_EQ(before[0], kTraceLegend);
  // No line is lost between the two files, and the last row is the newest.
  const std::string last_before = before.back();
  const std::string first_now = now[2];
  // Turns a row's time back into its number: 10:01:19.800000 is 79.8 s, times 5 is 399. Adding 0.5
  // rounds away floating-point error.
  const auto index = [](const std::string& row) {
    const int hour = std::stoi(row.substr(0, 2));
    const int minute = std::stoi(row.substr(3, 2));
    const double second = std::stod(row.substr(6, 9));
    return static_cast<int>(((hour - 10) * 3600 + minute * 60 + second) * 5 + 0.5);
  };
  // Consecutive numbers across the two files show that the move neither dropped nor repeated a
  // row.
  EXPECT_EQ(index(first_now), index(last_before) + 1);
  EXPECT_EQ(index(now.back()), kRows - 1);
}

TEST_F(TraceFile, AFileAlreadyPastTheLimitMovesAsideAtOpen) {
  {
    std::ofstream old(path_);
    old << std::string(5000, 'x') << "\n";
  }
  { LineTrace trace(path_.c_str(), 4096, kWall); }
  // The 5000 characters and their newline moved over whole; the new file holds only its two
  // opening lines.
  EXPECT_EQ(fs::file_size(Previous()), 5001u);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("trace opened; the earlier trace is in " + Previous().string()))
      << lines[1];
}

// Bytes written and read one at a time, as a paced line and the ring's reads give them.
TEST_F(TraceFile, ConsecutiveBytesOfOneDirectionShareALine) {
  const auto to = Direction::kToDevice;
  const auto from = Direction::kFromDevice;
  {
    LineTrace trace(path_.c_str(), LineTrace::kDefaultLimit, kWall);
    Put(trace, 1 * kMs, from, "\x05");
    Put(trace, 2 * kMs, to, "\x06");
    const std::string argument = "LNOTES.TXT\r";
    for (size_t i = 0; i < argument.size(); ++i) {
      // Eleven calls 1 ms apart must end up as one row, stamped with the time of the first, 3 ms.
      Put(trace, (3 + i) * kMs, from, argument.substr(i, 1));
    }
    // Nineteen bytes: sixteen fill a row and XYZ starts the next, which the "!" 1 ms later joins
    // while keeping the 20 ms stamp.
    Put(trace, 20 * kMs, to, "0123456789abcdefXYZ");  // 16 to a line
    Put(trace, 21 * kMs, to, "!");
    Put(trace, 500 * kMs, to, "?");  // after a pause
    // A note stands on its own line, after the "?" still being gathered, so the file stays in time
    // order.
    trace.Note(501 * kMs, "speed 38400");
    Put(trace, 502 * kMs, from, "\x15");
  }
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  // Its time comes from the running clock and cannot be compared exactly. The size check above
  // keeps this erase within the vector.
  lines.erase(lines.begin() + 1);  // the date line
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kTraceLegend,
                       Row(1 * kMs, from, "\x05"),
                       Row(2 * kMs, to, "\x06"),
                       Row(3 * kMs, from, "LNOTES.TXT\r"),
                       Row(20 * kMs, to, "0123456789abcdef"),
                       Row(20 * kMs, to, "XYZ!"),
                       Row(500 * kMs, to, "?"),
                       "10:00:00.501000 ---- speed 38400",
                       Row(502 * kMs, from, "\x15"),
                   }));
}

TEST_F(TraceFile, LineBeingGatheredIsWrittenWhenItsPauseHasPassed) {
  LineTrace trace(path_.c_str(), LineTrace::kDefaultLimit, kWall);
  // UINT64_MAX means that nothing is being gathered and no wake-up is needed.
  EXPECT_EQ(trace.Deadline(), UINT64_MAX);
  Put(trace, 1000 * kMs, Direction::kFromDevice, "\x05");
  const uint64_t due = trace.Deadline();
  EXPECT_GT(due, 1000 * kMs);
  EXPECT_LE(due, 1000 * kMs + LineTrace::kPauseNs + 1);
  trace.Flush(1000 * kMs + LineTrace::kPauseNs + 1);
  // Read while the trace is still open, so Flush itself must have brought the row to the file.
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], Row(1000 * kMs, Direction::kFromDevice, "\x05"));
  EXPECT_EQ(trace.Deadline(), UINT64_MAX);
}

TEST_F(TraceFile, OnlyARegularFileIsMovedAside) {
  // A trace to a pipe (as to a device) is never renamed, however much is written. A FIFO of the
  // test's own stands for them: renaming a real device would harm the machine.
  const fs::path fifo = path_.string() + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened before the trace, and without blocking: a FIFO's read end then opens with no writer,
  // and the trace's own open finds a reader. It stays open through the writes, which would
  // otherwise raise SIGPIPE.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    LineTrace trace(fifo.c_str(), 4096, kWall);
    ASSERT_TRUE(trace.is_open());
    // About 8 KB: past the limit, and within what the pipe holds unread.
    for (int i = 0; i < 100; ++i) Put(trace, i * 200 * kMs, Direction::kToDevice, "0123456789");
  }
  close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(fifo.string() + ".1"));
  fs::remove(fifo);
  fs::remove(fifo.string() + ".1");
  // Where FILE.1 cannot be replaced (a folder there), the file begins anew and says why.
  fs::create_directory(Previous());
  {
    LineTrace trace(path_.c_str(), 4096, kWall);
    // Far more than 4096 bytes, so the limit is reached again and again with the folder in the way
    // each time.
    for (int i = 0; i < 300; ++i) Put(trace, i * 200 * kMs, Direction::kToDevice, "0123456789");
  }
  // The limit holds even when the old rows cannot be kept.
  EXPECT_LE(fs::file_size(path_), 4096u);
  EXPECT_TRUE(fs::is_directory(Previous()));
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[1].find("trace begun anew; " + Previous().string() + " could not take"),
            std::string::npos)
      << lines[1];
  fs::remove(Previous());
}

TEST(LineTraceFile, NoPathMeansNoTraceAndAnUnwritablePathSaysWhy) {
  LineTrace none(nullptr);
  EXPECT_FALSE(none.is_open());
  // Having no path is a choice, not a failure, so no error is set.
  EXPECT_FALSE(none.error());
  const uint8_t b = 1;
  none.Record(0, Direction::kToDevice, &b, 1);  // harmless
  LineTrace unwritable("/nonexistent/folder/trace");
  EXPECT_FALSE(unwritable.is_open());
  // The error keeps the failed call and its errno; ENOENT because the parent folder does not
  // exist.
  EXPECT_TRUE(unwritable.error().Is("fopen", ENOENT)) << unwritable.error().call;
}

}  // namespace
}  // namespace torbel::host
