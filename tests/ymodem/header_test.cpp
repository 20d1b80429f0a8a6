// SPDX-License-Identifier: GPL-3.0-or-later
#include "ymodem/header.h"

#include <cstring>
#include <string>

#include "tests/ymodem/ymodem_fixture.h"

namespace torbel::ymodem::testing {
namespace {

// Checks both directions of the 128-byte header block: ParseHeader splits it into name, size and
// time, and BuildHeader writes these fields. The name ends with a NUL, the size follows in decimal
// digits, and a space leads on to the time, which is passed along as text and never converted. The
// cases concentrate on the ends: missing fields, fields that run to the last byte, and fields that
// are one byte too long. The last case sends a built block through the parser.
struct ParseCase {
  const char* what;
  std::string block;  // the leading bytes; the rest is NUL
  std::string name;
  uint32_t size;
  // Set by the space after the size, even if no digits follow it: "99 " has a time, and it is
  // empty.
  bool has_time;
  std::string time;
};

// Takes the length because the text holds NULs. Callers split their literals after \0, since a
// digit right behind it would be read as part of an octal escape.
std::string Raw(const char* text, size_t n) {
  return std::string(text, n);
}

class ParseHeaderTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHeaderTest, SplitsNameSizeAndTime) {
  const ParseCase& c = GetParam();
  std::string data = c.block;
  // Fills up with NULs but adds none when the case already has 128 bytes, so there the parser has
  // to stop at the end of the block by itself.
  data.resize(128, '\0');
  const HeaderFields fields = ParseHeader(reinterpret_cast<const uint8_t*>(data.data()));
  EXPECT_EQ(fields.name, c.name);
  EXPECT_EQ(fields.size, c.size);
  EXPECT_EQ(fields.has_time, c.has_time);
  if (c.has_time) {
    EXPECT_EQ(fields.time, c.time);
  }
}

// The size is built digit by digit without checking: "1A" gives 1 * 10 + ('A' - '0') = 10 + 17 =
// 27. It wraps in 32 bits, so 4294967297, which is 2^32 + 1, gives 1. Fields after the time are
// ignored, and an empty name does not stop the size and time from being read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHeaderTest,
    ::testing::Values(ParseCase{"two nuls: no size", Raw("A.TXT\0\0", 7), "A.TXT", 0, false, ""},
                      ParseCase{"size without time",
                                Raw("A.TXT\0"
                                    "1234\0",
                                    11),
                                "A.TXT", 1234, false, ""},
                      ParseCase{"size and time",
                                Raw("A.TXT\0"
                                    "1234 6115312500\0",
                                    22),
                                "A.TXT", 1234, true, "6115312500"},
                      ParseCase{"empty time",
                                Raw("A.TXT\0"
                                    "99 \0",
                                    10),
                                "A.TXT", 99, true, ""},
                      ParseCase{"more fields ignored",
                                Raw("B\0"
                                    "7 17 100644 0 1\0",
                                    17),
                                "B", 7, true, "17"},
                      ParseCase{"empty name ends the batch",
                                Raw("\0"
                                    "12 34",
                                    6),
                                "", 12, true, "34"},
                      ParseCase{"digits unchecked",
                                Raw("N\0"
                                    "1A\0",
                                    5),
                                "N", 27, false, ""},
                      ParseCase{"size wraps in 32 bits",
                                Raw("N\0"
                                    "4294967297\0",
                                    13),
                                "N", 1, false, ""},
                      ParseCase{"name fills the block", std::string(128, 'X'),
                                std::string(128, 'X'), 0, false, ""},
                      ParseCase{"size runs to the end", Raw("N\0", 2).append(126, '1'), "N",
                                [] {
                                  // Builds the expected value with the same unsigned wrap-around,
                                  // because 126 digits are far beyond 32 bits.
                                  uint32_t v = 0;
                                  for (int i = 0; i < 126; ++i) v = v * 10 + 1;
                                  return v;
                                }(),
                                false, ""},
                      ParseCase{"time runs to the end",
                                Raw("N\0"
                                    "5 ",
                                    4)
                                    .append(124, '7'),
                                "N", 5, true, std::string(124, '7')}),
    [](const auto& param_info) {
      std::string name = param_info.param.what;
      // Colons are replaced as well as spaces, since test names may not hold either.
      for (char& ch : name) ch = (ch == ' ' || ch == ':') ? '_' : ch;
      return name;
    });

TEST(BuildHeader, PlacesTheFieldsAndClearsTheRest) {
  uint8_t block[128];
  // Filled with a value other than NUL, so that a byte BuildHeader fails to clear shows up in the
  // comparison.
  std::memset(block, 0xEE, sizeof block);
  ASSERT_TRUE(BuildHeader(block, "B:\\NOTES\\A.TXT", 1100, "6115312500"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 128), HeaderData(Raw("B:\\NOTES\\A.TXT\0"
                                                                             "1100 6115312500",
                                                                             30)));
  // Written over the longer header from before, whose tail must be gone. A size of 0 is still
  // written, as the digit 0.
  ASSERT_TRUE(BuildHeader(block, "Z", 0, "2263523000"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 128), HeaderData(Raw("Z\0"
                                                                             "0 2263523000",
                                                                             14)));
}

TEST(BuildHeader, RefusesFieldsThatDoNotFit) {
  uint8_t block[128];
  // The longest path that fits with a ten-digit size and an eleven-digit time: 104 + 1 + 10 + 1 +
  // 11 = 127, which leaves one NUL at the end. One more character would take that last NUL, and
  // the header is refused.
  const std::string path(104, 'P');
  EXPECT_TRUE(BuildHeader(block, path, 4294967295u, "37777777777"));
  EXPECT_FALSE(BuildHeader(block, path + "P", 4294967295u, "37777777777"));
  // The call before had filled the block, so a refusal leaves it cleared, with neither the old
  // header nor half of the new one.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 128), std::string(128, '\0'));
}

TEST(BuildHeader, ParsesBackToTheSameFields) {
  uint8_t block[128];
  // The size lies above 2147483647, so a signed 32-bit number on the way would spoil it.
  ASSERT_TRUE(BuildHeader(block, "C.BIN", 4000000000u, "10000000000"));
  const HeaderFields fields = ParseHeader(block);
  EXPECT_EQ(fields.name, "C.BIN");
  EXPECT_EQ(fields.size, 4000000000u);
  EXPECT_TRUE(fields.has_time);
  EXPECT_EQ(fields.time, "10000000000");
}

}  // namespace
}  // namespace torbel::ymodem::testing
