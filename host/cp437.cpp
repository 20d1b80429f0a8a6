// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/cp437.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>

namespace torbel::host {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Converts between code page 437 bytes and the text of a Linux host, in both directions.
// Everything rests on one table of 128 characters for the upper half; bytes below 0x80 pass
// through unchanged. Output to a terminal starts with the environment's locale, whose character
// set decides how Cp437Shown fills its own table once, so that appending text later is a plain
// lookup. Host text goes the other way by decoding UTF-8 and searching the same table, with '?'
// for what has no match.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Three bytes are enough for the table's 16-bit values: 0x2591 becomes E2 96 91.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The ASCII stand-ins of bytes 0x80 to 0xFF, in the order of kHighHalf.
constexpr char kAsciiHalf[129] =
    "CueaaaaceeeiiiAA"    // 80
    "EaAooouuyOUcLYPf"    // 90
    "aiounNao?--?\?!<>"   // A0
    "###|++++++|+++++"    // B0
    "++++-++++++++=++"    // C0
    "+++++++++++#####"    // D0
    "asGpSsutFTOd?fen"    // E0
    "=+><?\?/=o..vn2* ";  // F0

// Hyphens are dropped and case is ignored, so "en_US.utf8" and "UTF-8" both match. The value must
// not be null.
bool MentionsUtf8(const char* value) {
  std::string upper;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p != '-') upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
  }
  return upper.find("UTF8") != std::string::npos;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{kHighHalf[byte - 0x80]};
}

// ASCII characters also give 0, as only the upper half is searched; callers must deal with them
// first.
uint8_t UnicodeToCp437(char32_t c) {
  for (unsigned i = 0; i < 128; ++i) {
    if (kHighHalf[i] == c) return static_cast<uint8_t>(0x80 + i);
  }
  return 0;
}

void AppendCp437AsUtf8(std::string_view text, std::string& out) {
  for (char c : text) AppendUtf8(Cp437ToUnicode(static_cast<uint8_t>(c)), out);
}

std::string HostTextAsCp437(std::string_view text, bool utf8) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    // The length of a UTF-8 sequence from its lead byte; a broken one counts one byte.
    const size_t length = !utf8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Keeps the payload bits of the lead byte. For a length of 1 the value is never used, because
    // whole is then false.
    char32_t c = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
    bool whole = length > 1 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and ends as 0xE9, which is entry
      // 2 of the table and so byte 0x82.
      c = (c << 6) | (next & 0x3F);
    }
    const uint8_t byte = whole ? UnicodeToCp437(c) : 0;
    out.push_back(byte != 0 ? static_cast<char>(byte) : '?');
    // A broken sequence advances by one byte, so C3 followed by 'A' gives "?A" and the letter
    // survives. A whole sequence the code page lacks gives a single '?'.
    i += whole ? length : 1;
  }
  return out;
}

char Cp437AsAscii(uint8_t byte) {
  return byte < 0x80 ? static_cast<char>(byte) : kAsciiHalf[byte - 0x80];
}

std::string LocaleCodeset(const char* lc_all, const char* lc_ctype, const char* lang) {
  if (LocaleIsUtf8(lc_all, lc_ctype, lang)) return "UTF-8";
  const char* name = "C";
  for (const char* value : {lc_all, lc_ctype, lang}) {
    // An empty variable counts as unset, and the first one with a value wins.
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // Asked of a locale object of its own: the program's own locale stays "C" throughout.
  if (locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) {
    // Copied into a string before the locale that owns the name is freed.
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    if (!codeset.empty()) return codeset;
  }
  const std::string_view whole(name);
  const size_t dot = whole.find('.');
  if (dot == std::string_view::npos) return "ANSI_X3.4-1968";
  // "de_DE.ISO-8859-15@euro" yields "ISO-8859-15". Without an '@' the length comes out huge and
  // substr stops at the end of the name.
  return std::string(whole.substr(dot + 1, whole.find('@', dot) - dot - 1));
}

Cp437Shown::Cp437Shown(const std::string& codeset) : utf8_(MentionsUtf8(codeset.c_str())) {
  // The value -1 is also what iconv_open returns on failure, so one test below covers both "not
  // needed" and "not available".
  iconv_t convert = utf8_ ? reinterpret_cast<iconv_t>(-1) : iconv_open(codeset.c_str(), "UTF-8");
  for (unsigned i = 0; i < 128; ++i) {
    std::string utf8;
    AppendUtf8(kHighHalf[i], utf8);
    if (utf8_) {
      high_[i] = utf8;
      continue;
    }
    high_[i] = std::string(1, kAsciiHalf[i]);
    if (convert == reinterpret_cast<iconv_t>(-1)) continue;
    char shown[8];
    char* in = utf8.data();
    size_t in_left = utf8.size();
    char* out = shown;
    size_t out_left = sizeof shown;
    // Returns the converter to its initial state, so nothing left from the previous character
    // affects this one.
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    // Accepted only when there was no error, all the input was used and at least one byte came
    // out.
    if (iconv(convert, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0 &&
        out != shown) {
      high_[i].assign(shown, static_cast<size_t>(out - shown));
    }
  }
  if (convert != reinterpret_cast<iconv_t>(-1)) iconv_close(convert);
}

void Cp437Shown::Append(std::string_view text, std::string& out) const {
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out += high_[byte - 0x80];
    }
  }
}

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    // The first variable set decides alone: LC_ALL=C gives false even when LANG names a UTF-8
    // locale.
    if (value != nullptr && *value != '\0') return MentionsUtf8(value);
  }
  return false;
}

}  // namespace torbel::host
