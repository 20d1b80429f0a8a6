// SPDX-License-Identifier: GPL-3.0-or-later
// The YMODEM header block 0 as the device writes and reads it: name, NUL, decimal size, space,
// octal seconds, NUL, NUL filler. The PC reads and writes those seconds as its local date and
// time taken for UTC, so the device converts its file times the same way.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace torbel::client::ymodem {

struct HeaderInfo {
  std::string name;   // empty: the end of the batch
  uint64_t size = 0;  // 0: unknown
  std::optional<uint32_t> seconds;
};

// The 128 data bytes of a header block; nullopt when the fields do not fit.
[[nodiscard]] std::optional<std::string> BuildHeader(const HeaderInfo& info);
// Reads a header block's data: the name up to the first NUL, the size (checked decimal; a
// field that is not a number counts as unknown), the time when one follows (checked octal).
HeaderInfo ParseHeader(std::string_view block);

// The header seconds of a file time: its local date and time counted as if it were UTC.
uint32_t HeaderSecondsOfTime(std::time_t mtime);
// The file time whose local date and time are the header seconds read as UTC.
std::time_t TimeOfHeaderSeconds(uint32_t seconds);

// The part of a name after its last '\', '/' or ':'; empty when that is not a plain file name
// (".", "..", control characters).
std::string SafeBaseName(std::string_view name);
// The local file's name as the PC's DOS knows it: upper-cased 8.3; nullopt when it is not one.
std::optional<std::string> DosName(std::string_view local_base);
// Whether the 8.3 `name` is one that the DOS search `pattern` finds: the pattern's last part
// (after '\', '/' or ':') as DOS compares them, 8 and 3 characters, blank-padded, '*' filling its
// field with '?', and '?' matching any character or the padding. Case does not count.
bool MatchesDosPattern(std::string_view pattern, std::string_view name);
// An 8.3 name to offer for a local name that is none: the characters DOS allows, upper-cased,
// the name cut to 8 and its last extension to 3 ("long-name.text" gives "LONG-NAM.TEX").
std::string SuggestDosName(std::string_view local_base);

}  // namespace torbel::client::ymodem
