// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include "tests/ymodem/ymodem_fixture.h"
#include "ymodem/header.h"

namespace torbel::ymodem::testing {
namespace {

// Checks the conversions between DOS date and time words and the header's octal count of seconds
// since 1970. Date and Time pack the expected words, CivilDays gives an independent day count, and
// Octal turns seconds into text. Tables test single values from text to stamp and from a dated
// file to text, while loops send stamps through seconds and text and back. The count is 32 bits
// wide and takes every fourth year as a leap year, so 2100 and the wrap in 2106 get cases of their
// own.
constexpr uint16_t Date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// The low five bits count units of two seconds, so an odd second is lost: 23:59:59 gives 59 / 2 =
// 29, the same word as 23:59:58.
constexpr uint16_t Time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Days since 1970 in the Gregorian calendar (H. Hinnant's days_from_civil).
int64_t CivilDays(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so January and February belong to the year before and the leap day
  // comes last. For 1 January 1970, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string Octal(uint32_t seconds) {
  char text[kHeaderTimeRoom];
  FormatOctalTime(seconds, text);
  return text;
}

struct TextCase {
  const char* text;
  uint16_t date;
  uint16_t time;
};

class HeaderTextToDos : public ::testing::TestWithParam<TextCase> {};

TEST_P(HeaderTextToDos, GivesTheDosDateAndTime) {
  const TextCase& c = GetParam();
  const DosStamp stamp = DosStampOfSeconds(HeaderSeconds(c.text));
  EXPECT_EQ(stamp.date, c.date) << c.text;
  EXPECT_EQ(stamp.time, c.time) << c.text;
}

// A time of 0 lies in 1970, ten years before the first DOS year, and -10 in the seven-bit year
// field is 118. The texts ending in 376 and 377 show an odd second falling back to 58. 10000000000
// is 2 to the 30th, the smallest count with eleven digits.
INSTANTIATE_TEST_SUITE_P(
    Dates, HeaderTextToDos,
    ::testing::Values(TextCase{"6115312500", Date(1996, 2, 29), 24576},
                      TextCase{"6115437000", Date(1996, 3, 1), Time(0, 0, 0)},
                      TextCase{"6262324400", Date(1997, 1, 1), Time(0, 0, 0)},
                      TextCase{"6262324376", Date(1996, 12, 31), Time(23, 59, 58)},
                      TextCase{"6262324377", Date(1996, 12, 31), Time(23, 59, 58)},
                      TextCase{"0", static_cast<uint16_t>(118 << 9 | 1 << 5 | 1), 0},
                      TextCase{"", static_cast<uint16_t>(118 << 9 | 1 << 5 | 1), 0},
                      TextCase{"8", static_cast<uint16_t>(118 << 9 | 1 << 5 | 1), Time(0, 0, 8)},
                      TextCase{"19", static_cast<uint16_t>(118 << 9 | 1 << 5 | 1), Time(0, 0, 16)},
                      TextCase{"2263523000", Date(1980, 1, 1), 0},
                      TextCase{"10000000000", Date(2004, 1, 10), Time(13, 37, 4)},
                      TextCase{"7777777776", Date(2004, 1, 10), Time(13, 37, 2)},
                      // 2100 counts as a leap year, so the last second is one day early
                      TextCase{"37777777777", Date(2106, 2, 6), Time(6, 28, 14)}));

// An 8 or 9 is not refused: "19" is 1 * 8 + 9 = 17. The last text is 4 times 8 to the 10th,
// exactly 2 to the 32nd, hence 0.
TEST(HeaderSeconds, TakesEachCharacterByItsCodeMinus48) {
  EXPECT_EQ(HeaderSeconds("8"), 8u);
  EXPECT_EQ(HeaderSeconds("19"), 17u);
  EXPECT_EQ(HeaderSeconds("37777777777"), 4294967295u);
  EXPECT_EQ(HeaderSeconds("40000000000"), 0u);  // wraps in 32 bits
}

struct StampCase {
  uint16_t date;
  uint16_t time;
  const char* text;
};

class DosToHeaderText : public YmodemTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(DosToHeaderText, GivesTheOctalText) {
  const StampCase& c = GetParam();
  dos.Add("F.TXT", "x", c.date, c.time);
  int error = 0;
  transfer.TransferFile = dos.OpenFile("F.TXT", platform::OpenMode::kRead, error);
  EXPECT_STREQ(HeaderTimeOfFile(transfer), c.text);
  EXPECT_STREQ(transfer.HeaderTimeText, c.text);
}

// 06:28:14 on 6 February 2106 is the last even second below 2 to the 32nd; two seconds later the
// count starts again at 0.
INSTANTIATE_TEST_SUITE_P(
    Dates, DosToHeaderText,
    ::testing::Values(StampCase{Date(1996, 2, 29), Time(12, 0, 0), "6115312500"},
                      StampCase{Date(1980, 1, 1), 0, "2263523000"},
                      StampCase{0, 0, "2263523000"},  // month and day 0 count as 1
                      StampCase{Date(2004, 1, 10), Time(13, 37, 2), "7777777776"},
                      StampCase{Date(2004, 1, 10), Time(13, 37, 4), "10000000000"},
                      StampCase{Date(2106, 2, 6), Time(6, 28, 14), "37777777776"},
                      StampCase{Date(2106, 2, 6), Time(6, 28, 16), "0"},  // wraps
                      // months 13 to 15 count as December
                      StampCase{static_cast<uint16_t>(Date(1999, 12, 31)), 0, "7032771000"},
                      StampCase{static_cast<uint16_t>(19 << 9 | 13 << 5 | 31), 0, "7032771000"},
                      StampCase{static_cast<uint16_t>(19 << 9 | 15 << 5 | 31), 0, "7032771000"}));

TEST(HeaderTime, EveryTwoSecondStepOfADayConvertsBothWays) {
  const uint16_t date = Date(1996, 2, 29);
  const uint32_t midnight = 825552000;  // 29 February 1996 00:00:00
  for (uint32_t step = 0; step < 43200; ++step) {
    // An hour has 1800 steps and a minute 30. Step 43199 gives hour 23, minute 1439 % 60 = 59 and
    // unit 29, that is 23:59:58.
    const uint16_t time =
        static_cast<uint16_t>((step / 1800) << 11 | (step / 30 % 60) << 5 | step % 30);
    const uint32_t seconds = midnight + 2 * step;
    ASSERT_EQ(SecondsOfDosStamp({date, time}), seconds) << step;
    const DosStamp even = DosStampOfSeconds(seconds);
    const DosStamp odd = DosStampOfSeconds(seconds + 1);
    ASSERT_EQ(even.date, date);
    ASSERT_EQ(even.time, time);
    ASSERT_EQ(odd.time, time) << "an odd second rounds down";
    ASSERT_EQ(HeaderSeconds(Octal(seconds)), seconds);
  }
}

TEST(HeaderTime, EveryDayUpTo6February2106RoundTripsAndMatchesTheCalendar) {
  const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int checked = 0;
  for (int year = 1980; year <= 2106; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // There is no exception for centuries, so 2100 gets a 29 February, as the conversions
      // expect.
      const int length = month_days[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
      for (int day = 1; day <= length; ++day) {
        // The last second in 32 bits is 6 February 2106, 06:28:15 (2100 counts as leap).
        if (year == 2106 && (month > 2 || (month == 2 && day > 6))) continue;
        const int hour = (day * 7) % 24, minute = (day * 13 + month) % 60;
        const int second = 2 * ((day + month + year) % 30);
        const DosStamp stamp{Date(year, month, day), Time(hour, minute, second)};
        // Day 6 gets hour 42 % 24 = 18, later than the last second that 32 bits hold, so its count
        // would wrap and could not come back as the same stamp.
        if (year == 2106 && month == 2 && day == 6 && hour >= 6) continue;
        const uint32_t seconds = SecondsOfDosStamp(stamp);
        // Up to 28 February 2100 the every-fourth-year rule agrees with the calendar.
        if (year < 2100 || (year == 2100 && month <= 2 && day <= 28)) {
          const int64_t expected =
              CivilDays(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
          ASSERT_EQ(seconds, static_cast<uint32_t>(expected)) << year << "-" << month << "-" << day;
        }
        const DosStamp back = DosStampOfSeconds(HeaderSeconds(Octal(seconds)));
        ASSERT_EQ(back.date, stamp.date) << year << "-" << month << "-" << day;
        ASSERT_EQ(back.time, stamp.time);
        ++checked;
      }
    }
  }
  // Guards against a loop that skips its days: 126 full years and 36 days of 2106 make 46058.
  EXPECT_GT(checked, 46000);
}

TEST(HeaderTime, LeapYearsAreEveryFourthYearCenturiesIncluded) {
  EXPECT_EQ(DosStampOfSeconds(SecondsOfDosStamp({Date(2000, 2, 29), 0})).date, Date(2000, 2, 29));
  EXPECT_EQ(SecondsOfDosStamp({Date(2000, 3, 1), 0}) - SecondsOfDosStamp({Date(2000, 2, 28), 0}),
            2u * 86400);
  // 2000 is a leap year by either rule, 2100 only by the every-fourth-year rule, so two days lie
  // between 28 February and 1 March.
  EXPECT_EQ(SecondsOfDosStamp({Date(2100, 3, 1), 0}) - SecondsOfDosStamp({Date(2100, 2, 28), 0}),
            2u * 86400);
  EXPECT_EQ(SecondsOfDosStamp({Date(1999, 3, 1), 0}) - SecondsOfDosStamp({Date(1999, 2, 28), 0}),
            86400u);
}

// 32 bits make ten groups of three with two bits left over, so the longest text starts with a 3
// and has eleven digits; the buffer in Octal needs room for its ending zero as well.
TEST(HeaderTime, OctalTextHasNoLeadingZerosAndElevenDigitsAtMost) {
  EXPECT_EQ(Octal(0), "0");
  EXPECT_EQ(Octal(7), "7");
  EXPECT_EQ(Octal(315532800), "2263523000");
  EXPECT_EQ(Octal((1u << 30) - 1), "7777777777");
  EXPECT_EQ(Octal(1u << 30), "10000000000");
  EXPECT_EQ(Octal(4294967295u), "37777777777");
}

TEST_F(YmodemTest, SetFileTimeFromHeaderDatesTheFileAtItsClose) {
  dos.Add("F.TXT", "x");
  int error = 0;
  auto file = dos.OpenFile("F.TXT", platform::OpenMode::kRead, error);
  SetFileTimeFromHeader(*file, "6262324377");
  file->Close();
  EXPECT_EQ(dos.Find("F.TXT")->date, Date(1996, 12, 31));
  EXPECT_EQ(dos.Find("F.TXT")->time, Time(23, 59, 58));
}

}  // namespace
}  // namespace torbel::ymodem::testing
