// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace torbel::host {
namespace {

TEST(Cp437, KnownCharactersOfTheHighHalf) {
  struct Case {
    uint8_t byte;
    char32_t unicode;
  };
  const Case cases[] = {
      {0x80, U'Ç'}, {0x81, U'ü'}, {0x9B, U'¢'}, {0x9E, U'₧'}, {0xA9, U'⌐'},
      {0xB0, U'░'}, {0xC4, U'─'}, {0xCD, U'═'}, {0xDB, U'█'}, {0xE1, U'ß'},
      {0xE3, U'π'}, {0xF8, U'°'}, {0xFB, U'√'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.unicode) << std::hex << int(c.byte);
  }
}

TEST(Cp437, EveryHighByteHasItsOwnCharacterAndMapsBack) {
  std::set<char32_t> seen;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const char32_t c = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_GE(c, 0xA0u);
    // The second member of insert's result is false for a repeated value; two bytes sharing a
    // character would leave the way back ambiguous.
    EXPECT_TRUE(seen.insert(c).second) << std::hex << b;
    EXPECT_EQ(UnicodeToCp437(c), b);
  }
  // The code page has no euro sign, and 0 reports that no byte matches.
  EXPECT_EQ(UnicodeToCp437(U'€'), 0);
}

TEST(Cp437, TextBecomesUtf8AndControlBytesStay) {
  std::string out;
  AppendCp437AsUtf8(std::string_view("TORBEL \xFE Version\r\n\a\x1A", 20), out);
  EXPECT_EQ(out, "TORBEL \u25A0 Version\r\n\a\x1A");
  // The conversion appends, so the first result has to go before the second comparison.
  out.clear();
  AppendCp437AsUtf8("\xC9\xCD\xBB", out);
  EXPECT_EQ(out, "╔═╗");
}

TEST(Cp437, Utf8LocaleFromTheFirstVariableSet) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true}, {nullptr, nullptr, "de_DE.utf8", true},
      {"C", nullptr, "en_US.UTF-8", false},    {"", "C.UTF-8", "C", true},
      {nullptr, nullptr, nullptr, false},      {nullptr, nullptr, "en_US.ISO-8859-1", false},
  };
  for (const Case& c : cases) {
    // An empty LC_ALL counts as unset: with "" and "C.UTF-8" the second value decides and gives
    // true, while a plain "C" in LC_ALL overrides a UTF-8 LANG.
    EXPECT_EQ(LocaleIsUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lang ? c.lang : "") << "/" << (c.lc_all ? c.lc_all : "");
  }
}

TEST(Cp437, TheLocaleNamesItsCharacterSet) {
  // clang-format off
  const struct { const char* lc_all; const char* lang; const char* codeset; } cases[] = {
      {nullptr, "en_US.UTF-8", "UTF-8"},
      {"C", "en_US.UTF-8", "ANSI_X3.4-1968"},
      {nullptr, nullptr, "ANSI_X3.4-1968"},
      {"POSIX", nullptr, "ANSI_X3.4-1968"},
      // Not installed here: the set its name gives.
      {nullptr, "xx_XX.ISO-8859-1@euro", "ISO-8859-1"},
      {nullptr, "xx_XX", "ANSI_X3.4-1968"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(LocaleCodeset(c.lc_all, nullptr, c.lang), c.codeset) << (c.lang ? c.lang : "");
  }
}

TEST(Cp437, EachCharacterSetShowsTheCodePageWithoutRawBytes) {
  // clang-format off
  const struct { const char* codeset; const char* text; const char* shown; } cases[] = {
      {"UTF-8", "TORBEL \xFE Version", "TORBEL \u25A0 Version"},
      {"ANSI_X3.4-1968", "TORBEL \xFE Version", "TORBEL * Version"},
      {"ANSI_X3.4-1968", "\xC9\xCD\xBB\xBA\x82\x84\x9A\a", "+=+|eaU\a"},
      // Latin-1 has the letters but not the box: the letters become its own bytes.
      {"ISO-8859-1", "\x82\x84\x9A\xFE", "\xE9\xE4\xDC*"},
      {"no such set", "\x82\xFE", "e*"},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string out;
    Cp437Shown(c.codeset).Append(c.text, out);
    EXPECT_EQ(out, c.shown) << c.codeset;
  }
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const char stand_in = Cp437AsAscii(static_cast<uint8_t>(b));
    EXPECT_TRUE(stand_in >= 0x20 && stand_in < 0x7F) << std::hex << b;
  }
}

TEST(Cp437, HostTextBecomesTheCodePage) {
  EXPECT_EQ(HostTextAsCp437("/home/j\u00F6rg/\u00E9t\u00E9", true), "/home/j\x94rg/\x82t\x82");
  // The euro sign takes three UTF-8 bytes but yields one '?'; 0xFF can't occur in UTF-8 and yields
  // its own.
  EXPECT_EQ(HostTextAsCp437("/srv/\u20AC/\xFF/x", true), "/srv/?/?/x");
  EXPECT_EQ(HostTextAsCp437("/srv/\xE9", false), "/srv/?");
}

}  // namespace
}  // namespace torbel::host
