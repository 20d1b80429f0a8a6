// SPDX-License-Identifier: GPL-3.0-or-later
// The header block 0 that announces each file (name, NUL, decimal size, space, octal time, NUL)
// and the conversion between its octal seconds and DOS file times. No time zone is applied.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos.h"
#include "ymodem/transfer.h"

namespace torbel::ymodem {

struct HeaderFields {
  std::string_view name;  // up to the first NUL (all 128 bytes when there is none)
  uint32_t size = 0;      // 0: unknown
  bool has_time = false;
  std::string_view time;  // the octal text, when has_time
};

// Reads the 128 data bytes of a header block. The size is taken digit by digit as
// value * 10 + (code - 48) in 32 bits, unchecked; the time follows only a size ended by a space.
HeaderFields ParseHeader(const uint8_t* block);
// Clears the 128 bytes and places path, NUL, size, space, time text, NUL. False, with the block
// left all NUL, when they do not fit.
[[nodiscard]] bool BuildHeader(uint8_t* block, std::string_view path, uint32_t size,
                               std::string_view time);

using platform::DosStamp;

// The header's octal text as seconds: S * 8 + (code - 48) per character, 32-bit, unchecked.
uint32_t HeaderSeconds(std::string_view text);
// Seconds since 1970 as a DOS date and time: seconds rounded down to even, the year field
// (year - 1980) modulo 128; every fourth year is a leap year.
DosStamp DosStampOfSeconds(uint32_t seconds);
// A DOS date and time as seconds since 1970 (32-bit, wrapping). Month 0 and day 0 count as 1;
// the months 13 to 15, which DOS never writes, count as December.
uint32_t SecondsOfDosStamp(DosStamp stamp);
// Octal digits without leading zeros ("0" for 0) into `out`, NUL-terminated.
void FormatOctalTime(uint32_t seconds, char (&out)[kHeaderTimeRoom]);

// Gives the file the date and time of the header's time text (effective at its close).
void SetFileTimeFromHeader(platform::File& file, std::string_view text);
// The header time text of the open TransferFile, kept in HeaderTimeText.
const char* HeaderTimeOfFile(Transfer& transfer);

}  // namespace torbel::ymodem
