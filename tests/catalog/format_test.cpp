// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/message_table.h"

namespace torbel::catalog::testing {
namespace {

// Tests the catalogue's formatter with the C library as the measure: this helper prints through
// vsnprintf, and Format must give the same text for the conversions it knows. Formats that printf
// could not be given without undefined behaviour have their expected text written out by hand. The
// last tests cover caret notation and how arguments are taken. The helper builds its result from
// the length vsnprintf returns, which is the untruncated one, so an output must stay below 4096
// characters.
std::string C(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer, static_cast<size_t>(n));
}

// The tables hold their arguments in vectors, which are passed on as a span.
std::string FormatWith(std::string_view format, const std::vector<FormatArg>& args) {
  return Format(format, std::span<const FormatArg>(args));
}

// The conversion letters of a built-in text, in order.
std::string Conversions(std::string_view text) {
  std::string letters;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    // Takes the single character behind the '%' and steps over it, so the second half of "%%" does
    // not start another conversion. A width or an l would appear here as a letter.
    if (text[i] == '%') letters.push_back(text[++i]);
  }
  return letters;
}

// C's variable arguments must have the right types when the call is compiled, so each pattern of
// letters needs a branch with its own call.
TEST(Format, BuiltInTextsPrintAsPrintfPrintsThem) {
  for (uint16_t number = 1; number <= 24; ++number) {
    const char* text = BuiltInMessage(number);
    if (text == nullptr) continue;
    const std::string letters = Conversions(text);
    SCOPED_TRACE(number);
    if (letters.empty()) {
      // The formatter gets no arguments; printf ignores the extra 0.
      EXPECT_EQ(Format(text, {}), C(text, 0));
    } else if (letters == "c") {
      EXPECT_EQ(Format(text, {FormatArg::Character('D')}), C(text, 'D'));
    } else if (letters == "d") {
      EXPECT_EQ(Format(text, {2}), C(text, 2));
    } else if (letters == "s") {
      EXPECT_EQ(Format(text, {"NOTES.TXT"}), C(text, "NOTES.TXT"));
    } else if (letters == "ss") {
      EXPECT_EQ(Format(text, {"NOTES.TXT", "NOTES.BAK"}), C(text, "NOTES.TXT", "NOTES.BAK"));
    } else {
      // A built-in text with another pattern of conversions fails here, so it cannot go unchecked.
      ADD_FAILURE() << "conversions " << letters;
    }
  }
}

// One format with its arguments; the expected text comes from printf itself when the table is
// built.
struct PrintfCase {
  const char* format;
  std::vector<FormatArg> args;
  std::string expected;
};

// clang-format off
const PrintfCase kPrintfCases[] = {
    {"%d", {0}, C("%d", 0)},
    {"%d", {-7}, C("%d", -7)},
    {"%d", {INT_MIN}, C("%d", INT_MIN)},
    {"%5d|", {42}, C("%5d|", 42)},
    {"%-5d|", {42}, C("%-5d|", 42)},
    {"%05d", {-42}, C("%05d", -42)},
    {"%+d %+d", {5, -5}, C("%+d %+d", 5, -5)},
    {"% d|% d", {5, -5}, C("% d|% d", 5, -5)},
    {"%+ d", {5}, C("%+ d", 5)},
    {"%.3d", {7}, C("%.3d", 7)},
    {"[%.0d]", {0}, C("[%.0d]", 0)},
    {"[%.d]", {0}, C("[%.d]", 0)},
    {"%8.3d|", {-7}, C("%8.3d|", -7)},
    {"%08.3d|", {7}, C("%08.3d|", 7)},
    {"%-08d|", {3}, C("%-08d|", 3)},
    {"%i", {12}, C("%i", 12)},
    {"%u", {-1}, C("%u", -1)},
    {"%x %x", {255, 0}, C("%x %x", 255, 0)},
    {"%08x", {3054}, C("%08x", 3054)},
    {"%lx", {-1L}, C("%lx", -1L)},
    {"%lu", {-1L}, C("%lu", -1L)},
    {"%ld", {1234567890123L}, C("%ld", 1234567890123L)},
    {"%ld", {LONG_MIN}, C("%ld", LONG_MIN)},
    {"%2ld%%\r", {7L}, C("%2ld%%\r", 7L)},
    {"%2ld%%\r", {100L}, C("%2ld%%\r", 100L)},
    {"%c", {FormatArg::Character('x')}, C("%c", 'x')},
    {"%3c|%-3c|", {FormatArg::Character('x'), FormatArg::Character('y')}, C("%3c|%-3c|", 'x', 'y')},
    {"%c", {FormatArg::Character('\x84')}, C("%c", '\x84')},
    {"%s", {"abc"}, C("%s", "abc")},
    {"[%s]", {""}, C("[%s]", "")},
    {"%10s|%-10s|", {"ab", "cd"}, C("%10s|%-10s|", "ab", "cd")},
    {"%.2s", {"abcdef"}, C("%.2s", "abcdef")},
    {"%5.1s|", {"abc"}, C("%5.1s|", "abc")},
    {"%255d", {1}, C("%255d", 1)},
    {"100%% %s", {"done"}, C("100%% %s", "done")},
};
// clang-format on

TEST(Format, MatchesPrintfForTheConversionsItKnows) {
  // The table includes the rules that are easy to miss. A precision cancels the 0 flag, so
  // "%08.3d|" with 7 is five blanks and "007|"; a precision of 0 prints the value 0 as nothing, so
  // "[%.0d]" gives "[]".
  for (const PrintfCase& c : kPrintfCases) {
    EXPECT_EQ(FormatWith(c.format, c.args), c.expected) << c.format;
  }
}

// One format with missing, unfitting or unknown parts, and the exact text it must give.
struct HostileCase {
  const char* format;
  std::vector<FormatArg> args;
  const char* expected;
};

// Conversions without a fitting argument print as they stand and read nothing; a known
// conversion still takes its argument's place, so later arguments meet their own conversions.
// clang-format off
const HostileCase kHostileCases[] = {
    {"%s%s%s%n", {"A"}, "A%s%s%n"},
    {"%d", {"text"}, "%d"},
    {"%", {}, "%"},
    {"50%", {1}, "50%"},
    {"%5", {1}, "%5"},
    {"%-", {}, "%-"},
    {"%ld", {7}, "7"},
    {"%%", {}, "%"},
    {"%%d", {1}, "%d"},
    {"%d", {}, "%d"},
    {"%s", {FormatArg::Character('x')}, "%s"},
    {"%c", {65}, "%c"},
    {"%n%d", {5}, "%n5"},
    {"%d %s", {"x", 3}, "%d %s"},
    {"%s %d", {"x"}, "x %d"},
    {"%d and %d", {"x", 4}, "%d and 4"},
    {"%*d", {5}, "%*d"},
    {"%256d", {1}, "%256d"},
    {"%.999999999999s", {"x"}, "%.999999999999s"},
    {"%99999999999999999999d", {1}, "%99999999999999999999d"},
    {"%lc", {FormatArg::Character('x')}, "%lc"},
    {"%ls", {"x"}, "%ls"},
    {"%lld", {1}, "%lld"},
    {"%hd", {1}, "%hd"},
    {"%p %X %e %#x", {1}, "%p %X %e %#x"},
    {"%q%d", {4}, "%q4"},
};
// clang-format on

TEST(Format, HostileFormatsNeverReadBeyondOrMisreadTheirArguments) {
  // In "%d and %d" with "x" and 4, the first %d cannot print a string and stays as it is, but uses
  // up "x", so the second prints 4. An unknown conversion takes nothing: "%n%d" with 5 gives
  // "%n5". A width of 255 is still carried out, while 256 leaves the conversion as text.
  for (const HostileCase& c : kHostileCases) {
    EXPECT_EQ(FormatWith(c.format, c.args), c.expected) << c.format;
  }
}

TEST(CaretNotation, ControlBytesAndDelAreShownAndEverythingElseIsKept) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string shown = CaretNotation(all);
  std::string expected;
  // A control byte is shown as '^' and the character 0x40 above it: 0x1B + 0x40 = 0x5B, so ESC
  // becomes "^[".
  for (int b = 0; b < 0x20; ++b) expected += std::string("^") + static_cast<char>('@' + b);
  for (int b = 0x20; b < 0x7F; ++b) expected.push_back(static_cast<char>(b));
  expected += "^?";
  // Bytes from 0x80 up are kept, so code page letters in file names stay as they are.
  for (int b = 0x80; b < 256; ++b) expected.push_back(static_cast<char>(b));
  EXPECT_EQ(shown, expected);
}

// A string argument may hold bytes that a terminal would obey, so it is made visible, while the
// format keeps its own control characters.
TEST(FormatForConsole, StringArgumentsAreShownInCaretNotationAndTheFormatIsNot) {
  // clang-format off
  const struct { const char* argument; const char* shown; } kCases[] = {
      {"L\x1b]0;PWNED\x07", "Opening L^[]0;PWNED^G\n"},
      {"\x1b[2J", "Opening ^[[2J\n"},
      {"A\rB\nC\x7f", "Opening A^MB^JC^?\n"},
      {"NOTES.TXT", "Opening NOTES.TXT\n"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatForConsole("Opening %s\n", {c.argument}), c.shown);
  }
  // The bell and CR of the format stay raw; only the ESC that came in as an argument becomes "^[".
  EXPECT_EQ(FormatForConsole("\a%d%%\r%s", {5, "\x1b"}), "\a5%\r^[");
}

TEST(Format, ArgumentsBeyondTheConversionsAreIgnored) {
  EXPECT_EQ(Format("Done.\n", {"x", 1, FormatArg::Character('y')}), "Done.\n");
  EXPECT_EQ(Format("%s", {"a", "b"}), "a");
}

TEST(Format, StringArgumentsAreTakenByLengthNotByTerminator) {
  // The length 3 is needed: without it the string would end at the NUL and hold only "a".
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(Format("[%s]", {with_nul}), "[" + with_nul + "]");
  // A null pointer counts as an empty text, not as a missing argument, so "%s" is not printed as
  // it stands.
  EXPECT_EQ(Format("%s", {static_cast<const char*>(nullptr)}), "");
}

}  // namespace
}  // namespace torbel::catalog::testing
