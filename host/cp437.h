// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's code page 437 shown on a Linux terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torbel::host {

// The Unicode character that code page 437 draws for a byte from 0x80 to 0xFF.
char32_t Cp437ToUnicode(uint8_t byte);
// The code page 437 byte (0x80 to 0xFF) that draws `c`, or 0 when the code page has none.
uint8_t UnicodeToCp437(char32_t c);

// Appends `text` as UTF-8: bytes below 0x80 stay as they are (control bytes included), bytes
// from 0x80 up become their code page 437 characters.
void AppendCp437AsUtf8(std::string_view text, std::string& out);

// True when the locale in the environment (LC_ALL, else LC_CTYPE, else LANG) is a UTF-8 one.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace torbel::host
