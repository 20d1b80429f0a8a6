// SPDX-License-Identifier: GPL-3.0-or-later
// DOS file dates and times (2-second steps, local time) to and from host seconds.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/dos.h"

namespace torbel::host::dos {

using platform::DosStamp;

// Local time of the host seconds; times before 1980 become 1 January 1980 00:00:00 and times
// after 2107 the last second DOS can hold.
DosStamp ToDosStamp(time_t seconds);
// The host seconds of a DOS date and time read as local time; false for an impossible one
// (month 0 or 13, day 0, hour 24, ...).
bool FromDosStamp(DosStamp stamp, time_t& seconds);

}  // namespace torbel::host::dos
