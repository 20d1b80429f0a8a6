// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/dos.h"

namespace torbel::platform {
namespace {

// Checks the packing of DOS dates and times in both directions, at the ends of the range and at
// one date between. A date is years since 1980, month and day in 7, 4 and 5 bits, so 2025-12-24 is
// 45 * 512 + 12 * 32 + 24 = 0x5B98.
struct StampCase {
  unsigned years, month, day, hour, minute, second;
  uint16_t date, time;
};

// clang-format off
constexpr StampCase kCases[] = {
    {0,   1,  1,  0,  0,  0, 0x0021, 0x0000},  // 1980-01-01 00:00:00, the first DOS date
    {45, 12, 24, 13, 37, 42, 0x5B98, 0x6CB5},  // 2025-12-24 13:37:42
    {127, 12, 31, 23, 59, 58, 0xFF9F, 0xBF7D},  // 2107-12-31 23:59:58, the last
};
// clang-format on

TEST(DosStamp, PacksAndUnpacksEachField) {
  for (const StampCase& c : kCases) {
    EXPECT_EQ(DosDate(c.years, c.month, c.day), c.date) << c.years;
    EXPECT_EQ(DosTime(c.hour, c.minute, c.second), c.time) << c.years;
    EXPECT_EQ(DosYearsSince1980(c.date), c.years);
    EXPECT_EQ(DosMonth(c.date), c.month);
    EXPECT_EQ(DosDay(c.date), c.day);
    EXPECT_EQ(DosHour(c.time), c.hour);
    EXPECT_EQ(DosMinute(c.time), c.minute);
    EXPECT_EQ(DosSecond(c.time), c.second);
  }
}

TEST(DosStamp, AnOddSecondIsKeptAsTheEvenOneBelow) {
  // Seconds are stored halved in five bits: 31 becomes 15 and reads back as 30.
  EXPECT_EQ(DosSecond(DosTime(10, 20, 31)), 30u);
}

}  // namespace
}  // namespace torbel::platform
