// SPDX-License-Identifier: GPL-3.0-or-later
// DOS file dates and times (2-second steps, local time) to and from host seconds.
#pragma once

#include <cstdint>
#include <ctime>

namespace torbel::host::dos {

struct DosStamp {
  uint16_t date = 0;  // day | month << 5 | (year - 1980) << 9
  uint16_t time = 0;  // seconds / 2 | minute << 5 | hour << 11
};

// Local time of the host seconds; times before 1980 become 1 January 1980 00:00:00 and times
// after 2107 the last second DOS can hold.
DosStamp ToDosStamp(time_t seconds);
// The host seconds of a DOS date and time read as local time; false for an impossible one
// (month 0 or 13, day 0, hour 24, ...).
bool FromDosStamp(DosStamp stamp, time_t& seconds);

}  // namespace torbel::host::dos
