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

// The character set of that locale as the C library names it ("UTF-8", "ISO-8859-1",
// "ANSI_X3.4-1968" for C and POSIX); a locale that is not installed by the set its name gives
// after the '.', else ASCII.
std::string LocaleCodeset(const char* lc_all, const char* lc_ctype, const char* lang);

// Host text (a folder's path) as code page 437 for the console: in a UTF-8 locale each
// character that the code page has becomes its byte; anything else beyond ASCII becomes '?'.
std::string HostTextAsCp437(std::string_view text, bool utf8);

// A plain ASCII character that stands for a byte from 0x80 to 0xFF: the letter without its
// accent, '+', '-' and '|' for the box-drawing lines, '#' for blocks, '*' for the small box
// 0xFE, '?' where nothing fits.
char Cp437AsAscii(uint8_t byte);

// Code page 437 text shown in one character set: bytes below 0x80 as they are (control bytes
// included), each byte from 0x80 up as its character in that set, or its ASCII stand-in where
// the set has none, never as a raw byte that the set would read as something else.
class Cp437Shown {
 public:
  explicit Cp437Shown(const std::string& codeset);
  void Append(std::string_view text, std::string& out) const;
  bool utf8() const { return utf8_; }

 private:
  bool utf8_;
  std::string high_[128];
};

}  // namespace torbel::host
