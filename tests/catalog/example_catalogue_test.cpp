// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/catalog/catalogue_fixture.h"

namespace torbel::catalog::testing {
namespace {

// Checks the example catalogue file against the texts built into the program. The fixture reads
// the file as raw bytes and opens them as an in-memory catalogue before each test. One test looks
// at the bytes themselves; the others load languages into the message table and compare it, number
// by number, with the built-in texts. A file that cannot be read gives an empty string, which
// SetUp turns into a failure.
std::string ReadExample() {
  std::ifstream in(TORBEL_EXAMPLE_CATALOGUE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The conversions of a text in order, as the formatter reads them.
std::vector<std::string> Placeholders(const std::string& text) {
  // Flags, width, precision and at most one l, then the letter; "%%" counts as well. "%2ld%%"
  // gives "%2ld" and "%%".
  static const std::regex kConversion("%[-+ 0]*[0-9]*(\\.[0-9]*)?l?[cdiuxs%]");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kConversion);
       it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

class ExampleCatalogue : public CatalogueFixture {
 protected:
  void SetUp() override {
    bytes = ReadExample();
    ASSERT_FALSE(bytes.empty());
    Open(bytes);
  }
  std::set<std::string> SectionNames() {
    std::set<std::string> names;
    CatalogueLine line;
    // Reading on to the end also rewinds the catalogue. The set keeps a name once, even if its
    // section head is repeated.
    while ((line = catalogue.ReadCatalogueLine()) != CatalogueLine::EndOfCatalogue) {
      EXPECT_NE(line, CatalogueLine::BadLine);
      if (line == CatalogueLine::SectionHead) names.insert(catalogue.SectionName());
    }
    return names;
  }
  std::string bytes;
};

TEST_F(ExampleCatalogue, IsDosTextWithCrLfLineEnds) {
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  // Both directions are checked, so neither a lone LF nor a lone CR passes.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
    if (bytes[i] == '\r') {
      ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << i;
    }
    // A Ctrl-Z would end the catalogue there and hide whatever follows.
    ASSERT_NE(bytes[i], '\x1a');
  }
}

TEST_F(ExampleCatalogue, EnglishEqualsTheBuiltInTexts) {
  ASSERT_EQ(catalogue.LoadLanguage("english", false), kLanguageLoaded);
  for (uint16_t number = 0; number <= 30; ++number) {
    const char* built_in = BuiltInMessage(number);
    const std::string* text = table.LookupMessage(number);
    // A number must have a text on both sides or on neither. The ASSERT also protects the
    // comparison below, which uses both pointers after testing one.
    ASSERT_EQ(text != nullptr, built_in != nullptr) << number;
    if (text) {
      EXPECT_EQ(*text, built_in) << number;
    }
  }
}

TEST_F(ExampleCatalogue, OtherLanguagesHaveEveryTextWithItsPlaceholdersInOrder) {
  const std::set<std::string> names = SectionNames();
  EXPECT_GE(names.size(), 2u);
  EXPECT_EQ(names.count("english"), 1u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(catalogue.LoadLanguage(name, true), kLanguageLoaded);
    for (uint16_t number = 0; number <= 30; ++number) {
      const char* built_in = BuiltInMessage(number);
      const std::string* text = table.LookupMessage(number);
      ASSERT_EQ(text != nullptr, built_in != nullptr) << number;
      if (text) {
        // The order counts, because arguments are passed by position: a translation that swapped
        // %s and %d would put them in the wrong places.
        EXPECT_EQ(Placeholders(*text), Placeholders(built_in)) << number;
      }
    }
  }
}

}  // namespace
}  // namespace torbel::catalog::testing
