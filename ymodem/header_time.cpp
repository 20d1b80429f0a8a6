// SPDX-License-Identifier: GPL-3.0-or-later
#include "ymodem/header.h"

namespace torbel::ymodem {

namespace {

// Converts file times between the header's octal seconds and DOS stamps. A received time goes from
// text to seconds to a stamp and onto the file; a sent one takes the opposite path into
// HeaderTimeText. Both directions count days with YearLength and MonthLength, so they agree on the
// calendar.
constexpr uint8_t MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint16_t kEpochYear = 1970;
constexpr uint16_t kDosEpochYear = platform::kDosFirstYear;
constexpr uint8_t kFebruary = 2;
constexpr uint8_t kDecember = 12;

// Every year divisible by 4 is a leap year, centuries included.
bool IsLeapYear(uint32_t year) {
  return year % 4 == 0;
}
uint32_t YearLength(uint32_t year) {
  return IsLeapYear(year) ? 366 : 365;
}
uint32_t MonthLength(uint32_t year, uint8_t month) {
  return MonthDays[month - 1] + (month == kFebruary && IsLeapYear(year) ? 1 : 0);
}

}  // namespace

// "17" gives 1 * 8 + 7 = 15; empty text gives 0.
uint32_t HeaderSeconds(std::string_view text) {
  uint32_t seconds = 0;
  for (char c : text) seconds = seconds * 8u + static_cast<uint32_t>(static_cast<uint8_t>(c) - 48u);
  return seconds;
}

// Whole years, then whole months, are taken off the day count. 951782400 is day 11016; the years
// 1970 to 1999 take 10957, January 31 more, and the 28 left are fewer than February's 29 in 2000:
// 29 February.
DosStamp DosStampOfSeconds(uint32_t seconds) {
  const uint32_t second = seconds % 60;
  const uint32_t minute = seconds % 3600 / 60;
  const uint32_t hour = seconds % kSecondsPerDay / 3600;
  uint32_t days = seconds / kSecondsPerDay;
  uint32_t year = kEpochYear;
  while (days >= YearLength(year)) days -= YearLength(year++);
  uint8_t month = 1;
  while (days >= MonthLength(year, month)) days -= MonthLength(year, month++);
  const uint32_t day = days + 1;
  DosStamp stamp;
  stamp.time = platform::DosTime(hour, minute, second);
  // For years before 1980 the unsigned difference wraps: 1970 gives 118 after the modulo.
  stamp.date = platform::DosDate((year - kDosEpochYear) % 128, month, day);
  return stamp;
}

uint32_t SecondsOfDosStamp(DosStamp stamp) {
  const uint32_t second = platform::DosSecond(stamp.time);
  const uint32_t minute = platform::DosMinute(stamp.time);
  const uint32_t hour = platform::DosHour(stamp.time);
  uint32_t day = platform::DosDay(stamp.date);
  uint32_t month = platform::DosMonth(stamp.date);
  const uint32_t year = kDosEpochYear + platform::DosYearsSince1980(stamp.date);
  if (month == 0) month = 1;
  // The cap keeps MonthLength within the twelve entries of MonthDays.
  if (month > kDecember) month = kDecember;
  // Day 0 must become 1 here, or the day - 1 below would wrap.
  if (day == 0) day = 1;
  uint32_t days = 0;
  for (uint32_t y = kEpochYear; y < year; ++y) days += YearLength(y);
  for (uint8_t m = 1; m < month; ++m) days += MonthLength(year, m);
  days += day - 1;
  return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

void FormatOctalTime(uint32_t seconds, char (&out)[kHeaderTimeRoom]) {
  char* write = out;
  // The first digit holds bits 30 and 31, then ten groups of three bits.
  for (int shift = 30; shift >= 0; shift -= 3) {
    const char digit = static_cast<char>('0' + ((seconds >> shift) & 07));
    // Zeros are skipped until a digit has been written; the last place is written regardless, so 0
    // gives "0" and 64 gives "100". Eleven digits and the NUL need 12 bytes.
    if (write != out || digit != '0' || shift == 0) *write++ = digit;
  }
  *write = '\0';
}

void SetFileTimeFromHeader(platform::File& file, std::string_view text) {
  const DosStamp stamp = DosStampOfSeconds(HeaderSeconds(text));
  file.SetTime(stamp.date, stamp.time);
}

// The returned pointer is to the transfer's own buffer, which the next call overwrites.
const char* HeaderTimeOfFile(Transfer& transfer) {
  DosStamp stamp;
  if (transfer.TransferFile) transfer.TransferFile->GetTime(stamp.date, stamp.time);
  FormatOctalTime(SecondsOfDosStamp(stamp), transfer.HeaderTimeText);
  return transfer.HeaderTimeText;
}

}  // namespace torbel::ymodem
