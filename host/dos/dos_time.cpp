// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dos_time.h"

namespace torbel::host::dos {

namespace {
constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;
}  // namespace

DosStamp ToDosStamp(time_t seconds) {
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return DosStamp{(1 << 5) | 1, 0};
  const int year = local.tm_year + 1900;
  if (year < kFirstYear) return DosStamp{(1 << 5) | 1, 0};
  if (year > kLastYear) {
    return DosStamp{static_cast<uint16_t>((kLastYear - kFirstYear) << 9 | 12 << 5 | 31),
                    static_cast<uint16_t>(23 << 11 | 59 << 5 | 29)};
  }
  DosStamp stamp;
  stamp.date =
      static_cast<uint16_t>((year - kFirstYear) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  stamp.time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return stamp;
}

bool FromDosStamp(DosStamp stamp, time_t& seconds) {
  struct tm local {};
  local.tm_year = (stamp.date >> 9) + kFirstYear - 1900;
  local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  local.tm_mday = stamp.date & 0x1F;
  local.tm_hour = stamp.time >> 11;
  local.tm_min = (stamp.time >> 5) & 0x3F;
  local.tm_sec = (stamp.time & 0x1F) * 2;
  local.tm_isdst = -1;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0 || local.tm_hour > 23 ||
      local.tm_min > 59 || local.tm_sec > 59) {
    return false;
  }
  const int wanted_day = local.tm_mday;
  seconds = mktime(&local);
  return seconds != static_cast<time_t>(-1) && local.tm_mday == wanted_day;
}

}  // namespace torbel::host::dos
