// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/key_decoder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace torbel::host {
namespace {

// Checks how bytes typed at a terminal become PC keys: a plain character as itself, a key without
// a character as a zero byte and a scan code. Table cases go through Decode, which feeds a whole
// string at time 0 and then lets the pause run out. The timing cases drive KeyDecoder step by step
// and pass in the times as numbers, so no test sleeps or depends on a real clock.
constexpr uint64_t kPause = KeyDecoder::kEscapePauseNs;

// Feeds all bytes at time 0, then lets the pause pass, and returns the keys.
std::string Decode(const std::string& typed, bool utf8 = false) {
  KeyDecoder decoder(utf8);
  // With the same time for each byte no pause falls between them, so an ESC is joined with what
  // follows it.
  for (char c : typed) decoder.Feed(static_cast<uint8_t>(c), 0);
  // An ESC fed at 0 is due at exactly kPause. Without this call a trailing ESC or a cut-off
  // sequence would stay undecided and give no key.
  decoder.Expire(kPause);
  std::string keys;
  while (decoder.HasKey()) keys.push_back(static_cast<char>(decoder.TakeKey()));
  return keys;
}

std::string Ext(uint8_t scan_code) {
  // Built from a count and a character, since a "\0" literal would convert to an empty string.
  // Ext(0x48) is the two bytes 00 48.
  return std::string(1, '\0') + static_cast<char>(scan_code);
}

TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
  struct Case {
    const char* name;
    // A std::string, because the NUL case holds a zero byte and needs its explicit length of 2.
    std::string typed;
    std::string keys;
  };
  // Literals are split where a hex digit follows an escape: "\x03b" would be the single byte 0x3B.
  // The meta cases have the top bit set: 0xF8 is 'x' (0x78) plus 0x80.
  const Case cases[] = {
      {"plain", "aZ5 ", "aZ5 "},
      {"CR is Enter", "\r", "\r"},
      {"LF is Enter", "x\n", "x\r"},
      {"CR LF is one Enter", "\r\n\n", "\r\r"},
      {"Ctrl-C is dropped",
       "a\x03"
       "b",
       "ab"},
      {"lone ESC", "\x1b", "\x1b"},
      {"ESC ESC is Alt-Esc", "\x1b\x1b", Ext(0x01)},
      {"ESC then CR is Alt-Enter", "\x1b\r", Ext(0x1C)},
      {"Alt-Q", "\x1bq", Ext(0x10)},
      {"Alt-P", "\x1bp", Ext(0x19)},
      {"Alt-S", "\x1bs", Ext(0x1F)},
      {"Alt-X", "\x1bx", Ext(0x2D)},
      {"Alt-C",
       "\x1b"
       "c",
       Ext(0x2E)},
      {"Alt-V upper case", "\x1bV", Ext(0x2F)},
      {"Alt-A Alt-M Alt-Z",
       "\x1b"
       "a\x1bm\x1bz",
       Ext(0x1E) + Ext(0x32) + Ext(0x2C)},
      {"Alt-1 Alt-0",
       "\x1b"
       "1\x1b"
       "0",
       Ext(0x78) + Ext(0x81)},
      {"meta Alt-X", "\xf8", Ext(0x2D)},
      {"meta Alt-C upper", "\xc3", Ext(0x2E)},
      {"xterm F1 F4", "\x1bOP\x1bOS", Ext(0x3B) + Ext(0x3E)},
      {"xterm F5 F10", "\x1b[15~\x1b[21~", Ext(0x3F) + Ext(0x44)},
      {"vt220 F1", "\x1b[11~", Ext(0x3B)},
      {"linux F1 F5", "\x1b[[A\x1b[[E", Ext(0x3B) + Ext(0x3F)},
      {"F11 F12", "\x1b[23~\x1b[24~", Ext(0x85) + Ext(0x86)},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", Ext(0x48) + Ext(0x50) + Ext(0x4D) + Ext(0x4B)},
      {"application arrows", "\x1bOA\x1bOD", Ext(0x48) + Ext(0x4B)},
      {"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~", Ext(0x47) + Ext(0x4F) + Ext(0x47) + Ext(0x4F)},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       Ext(0x52) + Ext(0x53) + Ext(0x49) + Ext(0x51)},
      {"modified keys keep their base", "\x1b[1;5A\x1b[15;2~", Ext(0x48) + Ext(0x3F)},
      {"unknown sequence is dropped", "\x1b[99~x", "x"},
      {"cut-off sequence is Alt-[", "\x1b[", Ext(0x1A)},
      {"cut-off longer sequence is dropped", "\x1b[1;", ""},
      {"rxvt Alt-Up", "\x1b\x1b[A", Ext(0x48)},
      {"Alt-Esc then a key", "\x1b\x1bq", Ext(0x01) + "q"},
      {"NUL is Ctrl-@", std::string("\0a", 2), Ext(0x03) + "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.typed), c.keys) << c.name;
}

// Every byte after ESC, typed together: a terminal's Alt chord. Only Alt with a key the PC has
// an Alt code for gives a key; nothing here is ever a lone ESC (which would end the server).
TEST(KeyDecoder, EveryByteAfterEscIsAnAltChordOrNothing) {
  // Keys expected beyond those AltScanCode supplies. Both characters of one key share a code, so
  // '-' and '_' give 0x82.
  const std::map<uint8_t, uint8_t> symbols = {
      {'-', 0x82},  {'_', 0x82},  {'=', 0x83},  {'+', 0x83},  {'[', 0x1A},  {'{', 0x1A},
      {']', 0x1B},  {'}', 0x1B},  {';', 0x27},  {':', 0x27},  {'\'', 0x28}, {'"', 0x28},
      {'`', 0x29},  {'~', 0x29},  {'\\', 0x2B}, {'|', 0x2B},  {',', 0x33},  {'<', 0x33},
      {'.', 0x34},  {'>', 0x34},  {'/', 0x35},  {'?', 0x35},  {'!', 0x78},  {'@', 0x79},
      {'#', 0x7A},  {'$', 0x7B},  {'%', 0x7C},  {'^', 0x7D},  {'&', 0x7E},  {'*', 0x7F},
      {'(', 0x80},  {')', 0x81},  {'O', 0x18},  {0x08, 0x0E}, {0x7F, 0x0E}, {0x09, 0xA5},
      {0x0D, 0x1C}, {0x0A, 0x1C}, {0x1B, 0x01},
  };
  // An int counter, as a uint8_t would wrap from 0xFF to 0 and never end the loop.
  for (int b = 0; b < 0x100; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    std::string keys;
    // From 0x80 up, no key is expected after ESC: 0xF8 alone is Alt-X, but ESC 0xF8 gives nothing.
    if (AltScanCode(byte) != 0 && b < 0x80) {
      keys = Ext(AltScanCode(byte));
    } else if (symbols.count(byte) != 0) {
      keys = Ext(symbols.at(byte));
    }
    // Alone, and with the next key typed right behind it.
    const std::string typed = std::string(1, '\x1b') + static_cast<char>(byte);
    EXPECT_EQ(Decode(typed), keys) << "ESC then 0x" << std::hex << b;
    // These three can open a longer sequence, as in ESC ESC [ A, so the byte behind them need not
    // be a key of its own.
    if (b != '[' && b != 'O' && b != 0x1B) {
      EXPECT_EQ(Decode(typed + "k"), keys + "k") << "ESC then 0x" << std::hex << b << ", k";
    }
  }
  EXPECT_EQ(Decode("\x1b\xc3\xa9k", true), "k");  // Alt-é: the whole character is dropped
  // The lead byte lacks its continuation and is dropped, but 'k' must survive.
  EXPECT_EQ(Decode("\x1b\xc3k", true), "k");
}

TEST(KeyDecoder, Utf8CharactersBecomeTheirCodePageBytes) {
  EXPECT_EQ(Decode("\xc3\xa9", true), "\x82");      // é
  EXPECT_EQ(Decode("\xe2\x95\x90", true), "\xcd");  // ═
  EXPECT_EQ(Decode("\xe2\x82\xac"
                   "a",
                   true),
            "a");  // € has no PC character
  // 'a' cannot continue the character, so 0xC3 is taken as 'C' (0x43) plus 0x80, Alt-C, and 'a'
  // follows as itself.
  EXPECT_EQ(Decode("\xc3"
                   "a",
                   true),
            Ext(0x2E) + "a");                  // a lead byte alone is meta
  EXPECT_EQ(Decode("\xe1", true), Ext(0x1E));  // cut off by the pause
}

TEST(KeyDecoder, LoneEscWaitsForItsPause) {
  KeyDecoder decoder(false);
  // A start other than 0 shows that the deadline counts from the ESC's own time.
  decoder.Feed(0x1B, 1000);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(decoder.Deadline(), 1000 + kPause);
  // One nanosecond early must decide nothing; the deadline itself already counts as passed.
  decoder.Expire(1000 + kPause - 1);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Expire(1000 + kPause);
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.TakeKey(), 0x1B);
  EXPECT_EQ(decoder.Deadline(), UINT64_MAX);
}

TEST(KeyDecoder, EscFollowedLaterByALetterIsTwoKeys) {
  KeyDecoder decoder(false);
  decoder.Feed(0x1B, 0);
  // Feed has to settle the overdue ESC before it takes the new byte. At time 0 the same two bytes
  // would be Alt-X.
  decoder.Feed('x', kPause + 1);  // the pause passed first
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.TakeKey(), 0x1B);
  EXPECT_EQ(decoder.TakeKey(), 'x');
  EXPECT_FALSE(decoder.HasKey());
}

TEST(KeyDecoder, EndOfInputDecidesAPendingEsc) {
  KeyDecoder decoder(false);
  decoder.Feed(0x1B, 0);
  // No time is passed in: with no more input to come, the ESC is decided without its pause.
  decoder.Finish();
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.TakeKey(), 0x1B);
}

TEST(KeyDecoder, AltScanCodesOfAllLetters) {
  const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  const uint8_t starts[] = {0x10, 0x1E, 0x2C};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; rows[r][i] != '\0'; ++i) {
      // Codes rise by one along a keyboard row: 'W' is second in the first, so 0x10 + 1 = 0x11.
      // Adding 32 gives the lower case letter, which shares the code.
      EXPECT_EQ(AltScanCode(static_cast<uint8_t>(rows[r][i])), starts[r] + i) << rows[r][i];
      EXPECT_EQ(AltScanCode(static_cast<uint8_t>(rows[r][i] + 32)), starts[r] + i);
    }
  }
  EXPECT_EQ(AltScanCode('-'), 0);
}

}  // namespace
}  // namespace torbel::host
