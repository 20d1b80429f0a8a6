#include "host/line_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace torbel::host {
namespace {

TEST(LineTrace, LinesShowTimeDirectionHexAndText) {
  const uint8_t bytes[] = {0x05, 'L', 'A', 0x0D};
  EXPECT_EQ(FormatTraceLine(12345678000ULL, Direction::kFromDevice, bytes, 4),
            "    12.345678 PC<   05 4C 41 0D" + std::string(36, ' ') + "  |.LA.|");
  const uint8_t ack = 0x06;
  EXPECT_EQ(FormatTraceLine(0, Direction::kToDevice, &ack, 1).substr(0, 22),
            "     0.000000 PC>   06");
}

TEST(LineTrace, LongChunksAreSplitIntoLinesOfSixteen) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("trace_test_" + std::to_string(getpid()));
  {
    LineTrace trace(path.c_str());
    ASSERT_TRUE(trace.is_open());
    uint8_t bytes[40];
    for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8_t>('a' + i % 26);
    trace.Record(1000, Direction::kToDevice, bytes, 40);
    trace.Note(2000, "close COM1");
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  const std::string s = text.str();
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 4);
  EXPECT_NE(s.find("|abcdefghijklmnop|"), std::string::npos);
  EXPECT_NE(s.find("|qrstuvwxyzabcdef|"), std::string::npos);
  EXPECT_NE(s.find("|ghijklmn|"), std::string::npos);
  EXPECT_NE(s.find("---- close COM1"), std::string::npos);
}

TEST(LineTrace, NoPathMeansNoTrace) {
  LineTrace trace(nullptr);
  EXPECT_FALSE(trace.is_open());
  const uint8_t b = 1;
  trace.Record(0, Direction::kToDevice, &b, 1);  // harmless
}

}  // namespace
}  // namespace torbel::host
