// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS attributes hidden, system and archive as Samba and Wine keep them in the extended
// attribute user.DOSATTRIB: the text form "0x22", or Samba's binary form (a 16-bit version,
// repeated, then the attribute word; version 5 puts a word of valid-field flags first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torbel::host::dos {

inline constexpr const char* kDosAttribName = "user.DOSATTRIB";

// The attribute bits held by the value; nullopt when it is in neither form.
std::optional<uint8_t> ParseDosAttrib(std::string_view value);
// The text form of the bits.
std::string FormatDosAttrib(uint8_t attributes);

}  // namespace torbel::host::dos
