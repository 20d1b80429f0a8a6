// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/catalog/catalogue_fixture.h"

namespace torbel::catalog::testing {
namespace {

constexpr char kThreeLanguages[] =
    "; three languages\r\n"
    "<english>\r\n"
    "5 = TORBEL running on COM%d.\\n\\n\r\n"
    "6 = Press ESC to exit.\\n\r\n"
    "<french>\r\n"
    "5 = TORBEL fonctionne sur COM%d.\\n\\n\r\n"
    "<german>\r\n"
    "5 = TORBEL l\x84uft auf COM%d.\\n\\n\r\n"
    "300 = not printed\r\n";

using LoadLanguage = CatalogueFixture;

TEST_F(LoadLanguage, LoadsTheNamedSectionOnly) {
  Open(kThreeLanguages);
  EXPECT_EQ(catalogue.LoadLanguage("FRENCH", true), kLanguageLoaded);
  EXPECT_EQ(Text(5), "TORBEL fonctionne sur COM%d.\n\n");
  EXPECT_EQ(Text(6), "<none>");
  EXPECT_EQ(catalogue.LoadLanguage("german", false), kLanguageLoaded);
  EXPECT_EQ(Text(5), "TORBEL l\x84uft auf COM%d.\n\n");
  EXPECT_EQ(Text(300), "not printed");
}

TEST_F(LoadLanguage, EndingAtTheNextHeadLeavesTheFileAfterIt) {
  Open(kThreeLanguages);
  ASSERT_EQ(catalogue.LoadLanguage("english", true), kLanguageLoaded);
  ASSERT_EQ(catalogue.ReadCatalogueLine(), CatalogueLine::MessageLine);
  EXPECT_EQ(catalogue.MessageText(), "TORBEL fonctionne sur COM%d.\n\n");
  ASSERT_EQ(catalogue.LoadLanguage("german", true), kLanguageLoaded);
  ASSERT_EQ(catalogue.ReadCatalogueLine(), CatalogueLine::BlankLine);  // rewound to the comment
}

TEST_F(LoadLanguage, NoCatalogueLeavesTheTableAlone) {
  AddBuiltInMessages(table);
  EXPECT_EQ(catalogue.LoadLanguage("english", false), kNoCatalogue);
  EXPECT_EQ(Text(6), BuiltInMessage(6));
}

TEST_F(LoadLanguage, ReadOnlyCatalogueCountsAsAbsent) {
  dos.AddHostFile(kCataloguePath, kThreeLanguages)->read_only = true;
  EXPECT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", kProgramPath), 1);
  EXPECT_FALSE(catalogue.CatalogueFile());
  EXPECT_EQ(catalogue.LoadLanguage("english", true), kNoCatalogue);
}

TEST_F(LoadLanguage, UndefinedLanguageEmptiesTheTable) {
  Open(kThreeLanguages);
  AddBuiltInMessages(table);
  EXPECT_EQ(catalogue.LoadLanguage("klingon", true), kLanguageNotDefined);
  EXPECT_TRUE(table.Empty());
}

TEST_F(LoadLanguage, OnlyCommentsAndBlanksNeverDefineALanguage) {
  Open("; nothing\r\n\r\n   \r\n;<english>\r\n");
  EXPECT_EQ(catalogue.LoadLanguage("english", false), kLanguageNotDefined);
  EXPECT_EQ(catalogue.LoadLanguage("english", true), kLanguageNotDefined);
  EXPECT_EQ(catalogue.LoadLanguage("", true), kLanguageNotDefined);
}

TEST_F(LoadLanguage, HeadAtTheVeryEndEndsTheSection) {
  Open("<english>\r\n2=two\r\n<german>");
  EXPECT_EQ(catalogue.LoadLanguage("english", false), kLanguageLoaded);
  EXPECT_EQ(Text(2), "two");
  EXPECT_EQ(catalogue.LoadLanguage("german", false), kLanguageLoaded);
  EXPECT_TRUE(table.Empty());
}

struct DefaultCase {
  const char* name;
  std::string bytes;
  bool explicit_name;
  int16_t result;
  std::string text1;  // messages 1, 2 and 3 afterwards
  std::string text2 = "<none>";
  std::string text3 = "<none>";
  size_t capacity = 0;  // the table's room in bytes; 0: no limit
};

void PrintTo(const DefaultCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kSections =
    "<english>\r\n1=english\r\n<french>\r\n1=french\r\n"
    "<german>\r\n1=german\r\n";

// clang-format off
const DefaultCase kDefaultCases[] = {
    {"NoDefault", kSections, false, kLanguageLoaded, "english"},
    {"LastDefaultWins", kSections + "<default=french>\r\n<default=german>\r\n", false, kLanguageLoaded, "german"},
    {"DefaultsBeforeTheSections", "<default=french>\r\n<english>\r\n1=english\r\n<default=german>\r\n<french>\r\n1=french\r\n<german>\r\n1=german\r\n", false, kLanguageLoaded, "german"},
    {"CapitalDefaultMatchesLowerHead", kSections + "<DEFAULT=German>\r\n", false, kLanguageLoaded, "german"},
    {"EmptyDefaultCancels", kSections + "<default=german>\r\n<default=>\r\n", false, kLanguageLoaded, "english"},
    {"ExplicitIgnoresDefaults", kSections + "<default=german>\r\n", true, kLanguageLoaded, "english"},
    {"DefaultNamingNoSection", kSections + "<default=klingon>\r\n", false, kLanguageNotDefined, "<none>"},
    {"BadLineAfterTheSection", kSections + "oops\r\n", false, kBadCatalogue, "<none>"},
    {"BadLineAfterTheSectionExplicit", kSections + "oops\r\n", true, kLanguageLoaded, "english"},
    {"BadDefaultLineAfterTheSection", kSections + "<default=x\r\n", false, kBadCatalogue, "<none>"},
    {"BadLineBeforeTheSectionExplicit", "<a b>\r\n" + kSections, true, kBadCatalogue, "<none>"},
    {"BadLineInsideTheSectionExplicit", "<english>\r\n1=english\r\n2 x\r\n3=three\r\n", true, kBadCatalogue, "english"},
    {"DefaultLinesInsideTheSectionIgnored", "<english>\r\n<default=german>\r\n1=english\r\n\r\n;c\r\n", true, kLanguageLoaded, "english"},
    {"DuplicateKeepsTheMessagesBeforeIt", "<english>\r\n1=one\r\n2=two\r\n1=again\r\n3=three\r\n", true, kDuplicateMessage, "one", "two"},
    // "one" and "two" with their terminators fill the table
    {"OutOfMemoryKeepsTheMessagesAddedBefore", "<english>\r\n1=one\r\n2=two\r\n3=three\r\n", true, kNoMemory, "one", "two", "<none>", 8},
    {"OnlyTheFirstOfTwoSectionsOfOneNameIsLoaded", "<english>\r\n1=first\r\n<English>\r\n1=second\r\n2=more\r\n", true, kLanguageLoaded, "first"},
    {"MessagesBeforeTheFirstHeadAreReadButNotLoaded", "1=orphan\r\n<english>\r\n2=two\r\n", false, kLanguageLoaded, "<none>", "two"},
    {"EndOfFileInAContinuationEndsTheSection", "<english>\r\n2=two\r\n3=three\\\r\n", false, kLanguageLoaded, "<none>", "two"},
};
// clang-format on

class DefaultPass : public CatalogueFixture, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultPass, ChoosesTheLanguageAndFillsTheTable) {
  const DefaultCase& c = GetParam();
  Open(c.bytes);
  AddBuiltInMessages(table);  // never a built-in text afterwards
  if (c.capacity != 0) table.SetCapacity(c.capacity);
  EXPECT_EQ(catalogue.LoadLanguage("english", c.explicit_name), c.result);
  EXPECT_EQ(Text(1), c.text1);
  EXPECT_EQ(Text(2), c.text2);
  EXPECT_EQ(Text(3), c.text3);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, DefaultPass, ::testing::ValuesIn(kDefaultCases),
                         CaseName<DefaultCase>);

using OpenCatalogue = CatalogueFixture;

TEST_F(OpenCatalogue, LooksBesideTheProgram) {
  dos.AddHostFile("/usr/local/bin/TORBEL.MSG", "<english>\r\n");
  EXPECT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", "/usr/local/bin/torbel"), 0);
  EXPECT_TRUE(catalogue.CatalogueFile());
  EXPECT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", "torbel"), 1);
  EXPECT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", "C:\\TORBEL\\TORBEL.EXE"), 1);
  EXPECT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", "/torbel"), 1);
  EXPECT_EQ(dos.opened, (std::vector<std::string>{"/usr/local/bin/TORBEL.MSG", "TORBEL.MSG",
                                                  "TORBEL.MSG", "/TORBEL.MSG"}));
}

TEST_F(OpenCatalogue, CloseClosesTheFileAndEmptiesTheTableOnce) {
  Open(kThreeLanguages);
  ASSERT_EQ(catalogue.LoadLanguage("english", true), kLanguageLoaded);
  catalogue.CloseCatalogue();
  EXPECT_TRUE(table.Empty());
  EXPECT_FALSE(catalogue.CatalogueFile());
  EXPECT_EQ(file->closes, 1);
  catalogue.CloseCatalogue();
  EXPECT_EQ(file->closes, 1);
  EXPECT_EQ(catalogue.LoadLanguage("english", true), kNoCatalogue);
}

TEST(CatalogueLifetime, DestructionClosesTheFileAndEmptiesTheTable) {
  MessageTable table;
  MemoryDos dos;
  RecordingConsole console;
  auto file = dos.AddHostFile("TORBEL.MSG", "<english>\r\n1=one\r\n");
  {
    Catalogue catalogue(dos, console, table);
    ASSERT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", "torbel"), 0);
    ASSERT_EQ(catalogue.LoadLanguage("english", true), kLanguageLoaded);
    EXPECT_FALSE(table.Empty());
  }
  EXPECT_TRUE(table.Empty());
  EXPECT_EQ(file->closes, 1);
}

TEST(CatalogueLifetime, DestructionEmptiesTheTableWithoutAFile) {
  MessageTable table;
  MemoryDos dos;
  RecordingConsole console;
  {
    Catalogue catalogue(dos, console, table);
    EXPECT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", "torbel"), 1);
    AddBuiltInMessages(table);
  }
  EXPECT_TRUE(table.Empty());
}

}  // namespace
}  // namespace torbel::catalog::testing
