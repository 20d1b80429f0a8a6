// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/catalog/catalogue_fixture.h"

namespace torbel::catalog::testing {
namespace {

using Line = CatalogueLine;

// One catalogue line and what a single read must make of it. The kind decides which getter is
// compared with the value; the number counts only for message lines.
struct LineCase {
  const char* name;
  std::string bytes;
  Line kind;
  std::string value;  // the name set, or the text of a message line
  uint16_t number = 0;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

// A name of the greatest length: 40 characters between the brackets make a section head, and one
// more makes a bad line. It must be defined above the table, whose entries are built from it in
// order of definition.
const std::string k40(40, 'n');

// clang-format off
const LineCase kLineCases[] = {
    {"Empty", "\r\n", Line::BlankLine, ""},
    {"WhiteSpaceOnly", " \t\v\f \r\n", Line::BlankLine, ""},
    {"Comment", "; 13 = not a message\r\n", Line::BlankLine, ""},
    {"IndentedComment", "   ;<english>\r\n", Line::BlankLine, ""},
    {"DefaultLine", "<default=french>\r\n", Line::DefaultLine, "french"},
    {"DefaultInCapitals", "<DEFAULT=German>\r\n", Line::DefaultLine, "German"},
    {"DefaultMixedCase", "  <DeFaulT=it>", Line::DefaultLine, "it"},
    {"DefaultEmptyName", "<default=>\r\n", Line::DefaultLine, ""},
    {"DefaultWithoutClose", "<default=french\r\n", Line::BadLine, "french"},
    {"DefaultWithBlank", "<default=fr ench>\r\n", Line::BadLine, "fr"},
    {"Head", "<english>\r\n", Line::SectionHead, "english"},
    {"HeadTextAfterCloseIgnored", "<english> ; words <x\r\n", Line::SectionHead, "english"},
    {"HeadIndented", "\t <german>\n", Line::SectionHead, "german"},
    {"HeadEmptyName", "<>\r\n", Line::SectionHead, ""},
    {"HeadOf40", "<" + k40 + ">\r\n", Line::SectionHead, k40},
    {"HeadOf41", "<" + k40 + "x>\r\n", Line::BadLine, k40},
    {"HeadWithBlank", "<eng lish>\r\n", Line::BadLine, "eng"},
    {"HeadWithoutClose", "<english\r\n", Line::BadLine, "english"},
    {"HeadDefaultWithoutEquals", "<default>\r\n", Line::SectionHead, "default"},
    {"Message", "13 = Directory of %s\r\n", Line::MessageLine, "Directory of %s", 13},
    {"MessageWithoutBlanks", "13=Directory of %s\r\n", Line::MessageLine, "Directory of %s", 13},
    {"MessageTabs", "  13\t=\tDirectory of %s\r\n", Line::MessageLine, "Directory of %s", 13},
    {"MessageEmptyText", "5=\r\n", Line::MessageLine, "", 5},
    {"MessageBlankText", "5 =   \r\n", Line::MessageLine, "", 5},
    {"NumberWrapsAt16Bits", "65537=one\r\n", Line::MessageLine, "one", 1},
    {"NumberZero", "0=zero\r\n", Line::MessageLine, "zero", 0},
    {"LongNumber", "00000000000000000065535=top\r\n", Line::MessageLine, "top", 65535},
    {"NumberThenLetter", "13a=Directory\r\n", Line::BadLine, ""},
    {"NumberWithoutEquals", "13 Directory\r\n", Line::BadLine, ""},
    {"NumberAlone", "13", Line::BadLine, ""},
    {"StartsWithLetter", "english\r\n", Line::BadLine, ""},
    {"Signed", "-5=minus\r\n", Line::BadLine, ""},
    {"PlusSigned", "+5=plus\r\n", Line::BadLine, ""},
};
// clang-format on

class LineKinds : public CatalogueFixture, public ::testing::WithParamInterface<LineCase> {};

// Each case is a whole catalogue of its own, read once for the line and once more for the end. The
// expected kind also selects the getter, since a section head, a default line and a message line
// each leave their result in a different place.
TEST_P(LineKinds, ClassifiesTheLineAndSetsItsField) {
  const LineCase& c = GetParam();
  Open(c.bytes);
  ASSERT_EQ(catalogue.ReadCatalogueLine(), c.kind);
  switch (c.kind) {
    case Line::SectionHead:
      EXPECT_EQ(catalogue.SectionName(), c.value);
      break;
    case Line::DefaultLine:
      EXPECT_EQ(catalogue.DefaultName(), c.value);
      break;
    case Line::MessageLine:
      // The number is kept in 16 bits: 65537 comes back as 65537 - 65536 = 1, while leading zeros
      // do not matter, so the long number still gives 65535.
      EXPECT_EQ(catalogue.MessageNumber(), c.number);
      EXPECT_EQ(catalogue.MessageText(), c.value);
      break;
    default:
      break;
  }
  // Proves that the first read took the whole line and nothing is left to be read as a second one.
  // It holds for lines without a line end as well, such as "13".
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::EndOfCatalogue);
}

// CaseName puts the name field into the test's name, so the names in a table must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Catalogue, LineKinds, ::testing::ValuesIn(kLineCases), CaseName<LineCase>);

struct TextCase {
  const char* name;
  std::string bytes;  // the text after "1="
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const TextCase kTextCases[] = {
    {"QuoteKeepsLeadingBlanks", "\"  Hi\"\r\n", "  Hi"},
    {"BlanksSkippedWithoutQuote", "   Hi\r\n", "Hi"},
    {"SingleQuote", "'  Hi'\r\n", "  Hi"},
    {"AfterClosingQuoteKept", "\"a\" ; b \r\n", "a ; b "},
    {"FirstRepeatClosesSecondStored", "\"a\"b\"c\r\n", "ab\"c"},
    {"OtherQuoteIsText", "\"it's\"\r\n", "it's"},
    {"QuoteNotAtStartIsText", "say \"hi\"\r\n", "say \"hi\""},
    {"TrailingBlanksKept", "Hi  \t\r\n", "Hi  \t"},
    {"SemicolonIsText", "x; not a comment\r\n", "x; not a comment"},
    {"Escapes", "\\a\\b\\f\\n\\r\\t\\v\r\n", "\a\b\f\n\r\t\v"},
    {"BellAtEnd", "Error\\a\r\n", "Error\a"},
    {"EscapeLetterUpperCaseKeepsBackslash", "\\N\r\n", "\\N"},
    {"UnknownEscapeKeepsBackslash", "a\\qb\r\n", "a\\qb"},
    {"BackslashThenQuoteClosesQuote", "\"ab\\\"cd\r\n", "ab\\cd"},
    {"BackslashThenCr", "a\\<cr>\r\n", "a\\\n"},
    {"BackslashAtEndOfFile", "ab\\", "ab\\"},
    {"CrWord", "one<cr>two\r\n", "one\ntwo"},
    {"CrWordInCapitals", "one<CR>two<cR>\r\n", "one\ntwo\n"},
    {"CrWordUnfinished", "one<cr\r\n", "one<cr"},
    {"ThreeLineContinuation", "one \\\r\n   two \\\r\n\t three\r\n", "one two three"},
    {"ContinuationTakesNewQuote", "\"a \\\r\n  \"  b\" c\r\n", "a   b c"},
    {"ContinuationForgetsOpenQuote", "\"a\\\r\nb\"c\r\n", "ab\"c"},
    {"EmptyContinuationEndsText", "a\\\r\n   \r\n", "a"},
    {"LastLineWithoutLineEnd", "last line", "last line"},
    {"LfLineEnds", "one\\\ntwo\n", "onetwo"},
    {"CrInsideLineDropped", "a\rb\r\n", "ab"},
    {"NulEndsTheLine", std::string("ab\0cd\r\n", 7), "ab"},
    {"CodePageBytesKept", "\x84\x94\x81\xE1\r\n", "\x84\x94\x81\xE1"},
};
// clang-format on

class Texts : public CatalogueFixture, public ::testing::WithParamInterface<TextCase> {};

// The bytes are put behind "1=", so each case begins where the message text begins. In the case
// "a"b"c the first quote opens, the next one of the same kind closes and is dropped, and the third
// is stored as text, which gives ab"c.
TEST_P(Texts, StoresTheTextAfterQuotesAndEscapes) {
  Open("1=" + GetParam().bytes);
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.MessageNumber(), 1);
  // Each continuation line starts afresh: its leading blanks are skipped and it may open a quote
  // of its own. In ContinuationTakesNewQuote the first line gives "a " and the second gives "  b"
  // and " c", together "a   b c" with three blanks in the middle.
  EXPECT_EQ(catalogue.MessageText(), GetParam().text);
  // A text continued over several lines is taken by one read, so the end follows at once here too.
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::EndOfCatalogue);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Texts, ::testing::ValuesIn(kTextCases), CaseName<TextCase>);

using CatalogueLines = CatalogueFixture;

// A text that outgrows the limit is cut, not refused, and reading goes on behind it.
TEST_F(CatalogueLines, TextKeepsItsFirst2048Characters) {
  std::string bytes = "7=";
  // Six parts of 400 characters, a to f, make 2400 in all. Each line stays below the 510
  // characters of one read, so only the text limit is at work.
  for (int i = 0; i < 6; ++i) bytes += std::string(400, static_cast<char>('a' + i)) + "\\\r\n";
  bytes += "2=the line after the cut\r\n";
  Open(bytes);
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.MessageNumber(), 7);
  ASSERT_EQ(catalogue.MessageText().size(), kMaxText);
  // The five parts a to e fill positions 0 to 1999 and the last 48 places take f. The 20
  // characters from 1990 therefore straddle the join: ten e, then ten f.
  EXPECT_EQ(catalogue.MessageText().substr(1990, 20), std::string(10, 'e') + std::string(10, 'f'));
  // The cut line ended with a continuation, so the next line is read as a line of its own.
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.MessageNumber(), 2);
  EXPECT_EQ(catalogue.MessageText(), "the line after the cut");
}

// The limit counts characters as stored, not as written in the file.
TEST_F(CatalogueLines, EscapesAndCrWordsCountOneTowardsTheLimit) {
  std::string bytes = "1=";
  for (int i = 0; i < 4; ++i) bytes += std::string(400, 'x') + "\\\r\n";
  // 4 * 400 + 446 = 2046 characters, then \a and <cr> store one each and reach 2048 exactly. The
  // z's find no room. Counted as written, the two would take six places and the text would end
  // before the line break.
  bytes += std::string(446, 'y') + "\\a<cr>zzz\r\n";
  Open(bytes);
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  ASSERT_EQ(catalogue.MessageText().size(), kMaxText);
  EXPECT_EQ(catalogue.MessageText().substr(kMaxText - 3), "y\a\n");
}

// One read takes at most 510 characters of a line, and the rest is then read as if it were a new
// line.
TEST_F(CatalogueLines, LineOver510CharactersIsReadInPieces) {
  // "1=" and 508 a's are exactly 510 characters, so the next piece starts at "9=tail" and passes
  // for a message. The second line has 602: the first piece keeps 508 b's, and the other 92 start
  // with a letter, which no valid line does.
  Open("1=" + std::string(508, 'a') + "9=tail\r\n" + "1=" + std::string(600, 'b') + "\r\n");
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.MessageText(), std::string(508, 'a'));
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.MessageNumber(), 9);
  EXPECT_EQ(catalogue.MessageText(), "tail");
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.MessageText(), std::string(508, 'b'));
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::BadLine);  // the 92 b's left over
}

// A backslash at the end of the last line promises a line that never comes. Message 4 is then not
// reported at all, not even with the text "one" that was already read.
TEST_F(CatalogueLines, EndOfFileInsideAContinuationDropsTheMessageAndRewinds) {
  Open("3=kept\r\n4=one\\\r\n");
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::EndOfCatalogue);
  // Having reported the end, the catalogue starts again from its first line, so message 3 comes
  // back.
  ASSERT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.MessageNumber(), 3);
}

// The byte 0x1A ends a DOS text file wherever it stands, so the german head behind it is never
// seen.
TEST_F(CatalogueLines, CtrlZEndsTheFileAndEndRewinds) {
  Open("<english>\r\n1=a\r\n\x1a<german>\r\n");
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::SectionHead);
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::MessageLine);
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::EndOfCatalogue);
  // The read after the end gives the first head again, not the one behind the Ctrl-Z.
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::SectionHead);
  EXPECT_EQ(catalogue.SectionName(), "english");
}

TEST_F(CatalogueLines, EmptyFileAndNoFileGiveEndOfCatalogue) {
  // No file has been opened yet in this test; reading is allowed and reports the end.
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::EndOfCatalogue);
  Open("");
  EXPECT_EQ(catalogue.ReadCatalogueLine(), Line::EndOfCatalogue);
}

// The result is a position in the text and never passes its length.
TEST(SkipBlanks, StopsAtTheFirstOtherCharacterOrTheEnd) {
  EXPECT_EQ(Catalogue::SkipBlanks(" \t\n\v\f\rx ", 0), 6u);
  EXPECT_EQ(Catalogue::SkipBlanks("ab", 1), 1u);
  EXPECT_EQ(Catalogue::SkipBlanks("a   ", 1), 4u);
  // A start beyond the end is brought back to the length, here from 5 to 1.
  EXPECT_EQ(Catalogue::SkipBlanks("a", 5), 1u);
  // 0x0E lies just above the range of blanks and 0x1F just below the space, so both edges are
  // tested.
  EXPECT_EQ(Catalogue::SkipBlanks("\x1f\x0e", 0), 0u);  // only 0x09 to 0x0D and the space
}

// The start position is that of the first character after the opening bracket. The name is
// replaced on every call, also on a failing one, which leaves the part read so far.
TEST(ReadBracketName, CopiesUpToTheTerminator) {
  std::string name = "old";
  EXPECT_TRUE(Catalogue::ReadBracketName("<french>", 1, name, '>'));
  EXPECT_EQ(name, "french");
  EXPECT_FALSE(Catalogue::ReadBracketName("<french", 1, name, '>'));
  EXPECT_EQ(name, "french");
  EXPECT_TRUE(Catalogue::ReadBracketName("<" + k40 + ">", 1, name, '>'));
  EXPECT_EQ(name.size(), kMaxName);
  // With 41 characters the first 40 are kept, but the terminator is not the next character, so the
  // call fails.
  EXPECT_FALSE(Catalogue::ReadBracketName("<" + k40 + "n>", 1, name, '>'));
  EXPECT_EQ(name.size(), kMaxName);
  // A blank ends the name before the terminator is met: the call fails and leaves "a".
  EXPECT_FALSE(Catalogue::ReadBracketName("<a b>", 1, name, '>'));
  EXPECT_EQ(name, "a");
  EXPECT_TRUE(Catalogue::ReadBracketName("[x]", 1, name, ']'));
  EXPECT_EQ(name, "x");
  // A start beyond the end reads nothing, but still clears the "x" left by the call before.
  EXPECT_FALSE(Catalogue::ReadBracketName("<", 9, name, '>'));
  EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace torbel::catalog::testing
