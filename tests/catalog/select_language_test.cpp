// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// clang-format off
const SelectCase kSelectCases[] = {
    {"Loaded", "<french>\r\n1=un\r\n", "French", true, "", 0},
    {"BadIsOnlyAWarning", "<french>\r\n1=un\r\nbad\r\n", "french", false, "Warning: TORBEL.MSG is bad.\n", 0},
    {"Duplicate", "<french>\r\n1=un\r\n1=un\r\n", "french", true, "Error: TORBEL.MSG has a duplicate message.\n", 1},
    {"NoFile", std::nullopt, "french", true, "Error: Message file not found.\n", 1},
    {"NotDefined", "<french>\r\n1=un\r\n", "german", true, "Error: Language not defined in TORBEL.MSG\n", 1},
    {"NoEnglishNoDefault", "<french>\r\n1=un\r\n", "english", false, "Error: Language not defined in TORBEL.MSG\n", 1},
};
// clang-format on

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

// Each row appends its defaults, then loads `reload` as the next start does and finds message 1.
struct AppendCase {
  const char* name;
  std::string bytes;
  const char* selected;  // chosen before the defaults are appended; nullptr: none
  std::vector<std::string> defaults;
  std::string bytes_after;
  const char* reload;
  const char* text1;
};

void PrintTo(const AppendCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kFrenchText = kFrench;

// clang-format off
const AppendCase kAppendCases[] = {
    {"AppendsTheNameAsTypedWithCrLf", kFrenchText, "French", {"French"}, kFrenchText + "<default=French>\r\n", "english", "un"},
    {"EachUseAppendsALineAndTheLastWins", kFrenchText, nullptr, {"French", "english"}, kFrenchText + "<default=French>\r\n<default=english>\r\n", "french", "one"},
    {"AfterAFinalCtrlZTheLineIsNeverRead", kFrenchText + "\x1a", nullptr, {"French"}, kFrenchText + "\x1a<default=French>\r\n", "english", "one"},
    {"LastLineWithoutLineEndIsEndedFirst", "<english>\r\n1=one\r\n<french>\r\n1=un", nullptr, {"french"}, "<english>\r\n1=one\r\n<french>\r\n1=un\r\n<default=french>\r\n", "english", "un"},
};
// clang-format on

class AppendDefault : public CatalogueFixture, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendDefault, WritesTheLineThatTheNextStartReads) {
  const AppendCase& c = GetParam();
  Open(c.bytes);
  if (c.selected) {
    ASSERT_EQ(catalogue.SelectLanguage(c.selected, true), 0);
  }
  for (const std::string& name : c.defaults) EXPECT_EQ(catalogue.SetDefaultLanguage(name), 0);
  EXPECT_EQ(file->data, c.bytes_after);
  EXPECT_EQ(catalogue.SelectLanguage(c.reload, false), 0);
  EXPECT_EQ(console.output, "");  // loaded, neither a warning nor an error
  EXPECT_EQ(Text(1), c.text1);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AppendDefault, ::testing::ValuesIn(kAppendCases),
                         CaseName<AppendCase>);

TEST_F(SetDefaultLanguage, IntoAnEmptyFile) {
  Open("");
  EXPECT_EQ(catalogue.SetDefaultLanguage("x"), 0);
  EXPECT_EQ(file->data, "<default=x>\r\n");
}

TEST_F(SetDefaultLanguage, AFailedWriteIsReported) {
  Open(kFrench);
  dos.faults.fail_writes = true;
  EXPECT_NE(catalogue.SetDefaultLanguage("French"), 0);
  EXPECT_EQ(file->data, kFrench);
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
  EXPECT_EQ(file->data, kFrench);
  EXPECT_EQ(catalogue.SetDefaultLanguage(std::string(40, 'n')), 0);
  EXPECT_EQ(catalogue.SetDefaultLanguage(""), 0);
  EXPECT_EQ(file->data,
            std::string(kFrench) + "<default=" + std::string(40, 'n') + ">\r\n<default=>\r\n");
}

}  // namespace
}  // namespace torbel::catalog::testing
