// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/catalog/catalogue_fixture.h"

namespace torbel::catalog::testing {
namespace {

struct SelectCase {
  const char* name;
  std::optional<std::string> bytes;  // nullopt: no catalogue
  const char* language;
  bool explicit_name;
  const char* printed;
  int result;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << c.name;
}

const SelectCase kSelectCases[] = {
    {"Loaded", "<french>\r\n1=un\r\n", "French", true, "", 0},
    {"BadIsOnlyAWarning", "<french>\r\n1=un\r\nbad\r\n", "french", false,
     "Warning: TORBEL.MSG is bad.\n", 0},
    {"Duplicate", "<french>\r\n1=un\r\n1=un\r\n", "french", true,
     "Error: TORBEL.MSG has a duplicate message.\n", 1},
    {"NoFile", std::nullopt, "french", true, "Error: Message file not found.\n", 1},
    {"NotDefined", "<french>\r\n1=un\r\n", "german", true,
     "Error: Language not defined in TORBEL.MSG\n", 1},
    {"NoEnglishNoDefault", "<french>\r\n1=un\r\n", "english", false,
     "Error: Language not defined in TORBEL.MSG\n", 1},
};

class SelectLanguage : public CatalogueFixture, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectLanguage, PrintsTheFixedTextForTheResult) {
  const SelectCase& c = GetParam();
  if (c.bytes) Open(*c.bytes);
  EXPECT_EQ(catalogue.SelectLanguage(c.language, c.explicit_name), c.result);
  EXPECT_EQ(console.output, c.printed);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, SelectLanguage, ::testing::ValuesIn(kSelectCases),
                         CaseName<SelectCase>);

using SelectLanguageMemory = CatalogueFixture;

TEST_F(SelectLanguageMemory, OutOfMemoryIsAFailure) {
  Open("<french>\r\n1=un\r\n");
  table.SetCapacity(2);
  EXPECT_EQ(catalogue.SelectLanguage("french", true), 1);
  EXPECT_EQ(console.output, "Error: Out of memory.\n");
}

using SetDefaultLanguage = CatalogueFixture;

constexpr char kFrench[] = "<english>\r\n1=one\r\n<french>\r\n1=un\r\n";

TEST_F(SetDefaultLanguage, AppendsTheNameAsTypedWithCrLf) {
  Open(kFrench);
  ASSERT_EQ(catalogue.SelectLanguage("French", true), 0);
  EXPECT_EQ(catalogue.SetDefaultLanguage("French"), 0);
  EXPECT_EQ(file->bytes, std::string(kFrench) + "<default=French>\r\n");
  // The next start finds it.
  EXPECT_EQ(catalogue.SelectLanguage("english", false), 0);
  EXPECT_EQ(Text(1), "un");
}

TEST_F(SetDefaultLanguage, EachUseAppendsALineAndTheLastWins) {
  Open(kFrench);
  EXPECT_EQ(catalogue.SetDefaultLanguage("French"), 0);
  EXPECT_EQ(catalogue.SetDefaultLanguage("english"), 0);
  EXPECT_EQ(file->bytes, std::string(kFrench) + "<default=French>\r\n<default=english>\r\n");
  EXPECT_EQ(catalogue.LoadLanguage("french", false), kLanguageLoaded);
  EXPECT_EQ(Text(1), "one");
}

TEST_F(SetDefaultLanguage, AfterAFinalCtrlZTheLineIsNeverRead) {
  Open(std::string(kFrench) + "\x1a");
  EXPECT_EQ(catalogue.SetDefaultLanguage("French"), 0);
  EXPECT_EQ(file->bytes, std::string(kFrench) + "\x1a<default=French>\r\n");
  EXPECT_EQ(catalogue.LoadLanguage("english", false), kLanguageLoaded);
  EXPECT_EQ(Text(1), "one");
}

TEST_F(SetDefaultLanguage, LastLineWithoutLineEndIsEndedFirst) {
  Open("<english>\r\n1=one\r\n<french>\r\n1=un");
  EXPECT_EQ(catalogue.SetDefaultLanguage("french"), 0);
  EXPECT_EQ(file->bytes, "<english>\r\n1=one\r\n<french>\r\n1=un\r\n<default=french>\r\n");
  EXPECT_EQ(catalogue.LoadLanguage("english", false), kLanguageLoaded);
  EXPECT_EQ(Text(1), "un");
}

TEST_F(SetDefaultLanguage, IntoAnEmptyFile) {
  Open("");
  EXPECT_EQ(catalogue.SetDefaultLanguage("x"), 0);
  EXPECT_EQ(file->bytes, "<default=x>\r\n");
}

TEST_F(SetDefaultLanguage, AFailedWriteIsReported) {
  Open(kFrench);
  file->fail_writes = true;
  EXPECT_NE(catalogue.SetDefaultLanguage("French"), 0);
  EXPECT_EQ(file->bytes, kFrench);
}

TEST_F(SetDefaultLanguage, NoCatalogueIsAFailure) {
  EXPECT_NE(catalogue.SetDefaultLanguage("French"), 0);
}

// A name that could not be read back as its own default line is not written: it would add a bad
// line, or lines of its own, to the catalogue.
TEST_F(SetDefaultLanguage, NamesThatCannotBeReadBackAreRefused) {
  Open(kFrench);
  for (std::string name : {std::string("fr ench"), std::string("fr>x"), std::string(41, 'n'),
                           std::string("a\n<default=b>"), std::string("a\tb"), std::string("a\x1a"),
                           std::string("a\0b", 3)}) {
    EXPECT_NE(catalogue.SetDefaultLanguage(name), 0) << name;
  }
  EXPECT_EQ(file->bytes, kFrench);
  EXPECT_EQ(catalogue.SetDefaultLanguage(std::string(40, 'n')), 0);
  EXPECT_EQ(catalogue.SetDefaultLanguage(""), 0);
  EXPECT_EQ(file->bytes,
            std::string(kFrench) + "<default=" + std::string(40, 'n') + ">\r\n<default=>\r\n");
}

}  // namespace
}  // namespace torbel::catalog::testing
