// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dos_time.h"

#include "platform/dos.h"

namespace torbel::host::dos {

namespace {
using namespace platform;
constexpr int kFirstYear = static_cast<int>(kDosFirstYear);
constexpr int kLastYear = 2107;
}  // namespace

DosStamp ToDosStamp(time_t seconds) {
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return DosStamp{DosDate(0, 1, 1), 0};
  const int year = local.tm_year + 1900;
  if (year < kFirstYear) return DosStamp{DosDate(0, 1, 1), 0};
  if (year > kLastYear)
    return DosStamp{DosDate(kLastYear - kFirstYear, 12, 31), DosTime(23, 59, 58)};
  DosStamp stamp;
  stamp.date = DosDate(year - kFirstYear, local.tm_mon + 1, local.tm_mday);
  stamp.time = DosTime(local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

bool FromDosStamp(DosStamp stamp, time_t& seconds) {
  struct tm local {};
  local.tm_year = static_cast<int>(DosYearsSince1980(stamp.date)) + kFirstYear - 1900;
  local.tm_mon = static_cast<int>(DosMonth(stamp.date)) - 1;
  local.tm_mday = static_cast<int>(DosDay(stamp.date));
  local.tm_hour = static_cast<int>(DosHour(stamp.time));
  local.tm_min = static_cast<int>(DosMinute(stamp.time));
  local.tm_sec = static_cast<int>(DosSecond(stamp.time));
  // A negative value makes mktime work out itself whether daylight saving time applies on that
  // date.
  local.tm_isdst = -1;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0 || local.tm_hour > 23 ||
      local.tm_min > 59 || local.tm_sec > 59) {
    return false;
  }
  const int wanted_day = local.tm_mday;
  seconds = mktime(&local);
  // mktime normalises days a month doesn't have: 30 February becomes 1 or 2 March, so the changed
  // day reveals it. The output is written even when the result is false.
  return seconds != static_cast<time_t>(-1) && local.tm_mday == wanted_day;
}

}  // namespace torbel::host::dos
