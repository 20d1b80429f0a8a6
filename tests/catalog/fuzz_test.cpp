// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "catalog/format.h"
#include "tests/catalog/catalogue_fixture.h"

namespace torbel::catalog::testing {
namespace {

// Random bytes, biased towards the characters that the catalogue and the formatter give a
// meaning to, so that the parsers' paths are met often.
class Noise {
 public:
  explicit Noise(uint32_t seed) : random_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string Bytes(size_t most, std::string_view alphabet) {
    static constexpr std::string_view kWords[] = {
        "<default=", "<cr>", "\\\r\n", "\r\n", "<english>", "%ld", "%-5s", "%n", "%%", "65537="};
    std::string out;
    const size_t length = Below(most + 1);
    while (out.size() < length) {
      const size_t pick = Below(10);
      if (pick == 0) {
        out += kWords[Below(std::size(kWords))];
      } else if (pick == 1) {
        out.push_back(static_cast<char>(Below(256)));
      } else {
        out.push_back(alphabet[Below(alphabet.size())]);
      }
    }
    return out;
  }

 private:
  std::mt19937 random_;
};

constexpr std::string_view kCatalogueAlphabet =
    "<>=;\\\"' \t\r\n\x1a"
    "0123456789abcdefnrtv%";
constexpr std::string_view kFormatAlphabet = "%-+ 0123456789.lcdsiuxn*#hqp\\";

void CheckInvariants(const Catalogue& catalogue, const MessageTable& table) {
  EXPECT_LE(catalogue.SectionName().size(), kMaxName);
  EXPECT_LE(catalogue.DefaultName().size(), kMaxName);
  EXPECT_LE(catalogue.MessageText().size(), kMaxText);
  for (uint16_t number = 0; number < 40; ++number) {
    const std::string* text = table.LookupMessage(number);
    if (text) {
      EXPECT_LE(text->size(), kMaxText);
    }
  }
}

TEST(Fuzz, RandomCataloguesNeverBreakTheLoader) {
  Noise noise(20240611);
  for (int round = 0; round < 2000; ++round) {
    MessageTable table;
    MemoryDos dos;
    RecordingConsole console;
    Catalogue catalogue(dos, console, table);
    const size_t most = round % 10 == 0 ? 6000 : 600;
    dos.AddHostFile("TORBEL.MSG", noise.Bytes(most, kCatalogueAlphabet));
    ASSERT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", "torbel"), 0);
    const std::string language = noise.Bytes(8, "englishabc<> ");
    const int16_t result = catalogue.LoadLanguage(language, noise.Below(2) == 1);
    EXPECT_TRUE(result >= kLanguageNotDefined && result <= kDuplicateMessage) << result;
    CheckInvariants(catalogue, table);
    // Every line of the file, and the end that rewinds it.
    int lines = 0;
    while (catalogue.ReadCatalogueLine() != CatalogueLine::EndOfCatalogue) {
      ASSERT_LT(++lines, 20000);
      CheckInvariants(catalogue, table);
    }
    catalogue.SelectLanguage(language, false);
    catalogue.SetDefaultLanguage(language);
    for (uint16_t number = 0; number < 30; ++number) {
      if (const std::string* text = table.LookupMessage(number)) {
        Format(*text, {"name", 3, FormatArg::Character('C')});
      }
    }
  }
}

TEST(Fuzz, RandomFormatsStayWithinTheirArguments) {
  Noise noise(77);
  for (int round = 0; round < 20000; ++round) {
    const std::string format = noise.Bytes(40, kFormatAlphabet);
    const std::string text = noise.Bytes(20, "abc");
    std::vector<FormatArg> args;
    const size_t count = noise.Below(4);
    for (size_t i = 0; i < count; ++i) {
      switch (noise.Below(3)) {
        case 0:
          args.emplace_back(static_cast<long>(noise.Below(1u << 31)) - (1L << 30));
          break;
        case 1:
          args.push_back(FormatArg::Character(static_cast<char>(noise.Below(256))));
          break;
        default:
          args.emplace_back(text);
          break;
      }
    }
    const std::string out = Format(format, std::span<const FormatArg>(args));
    // Each argument adds at most its field (width or precision 255 at most, or its own text).
    EXPECT_LE(out.size(), format.size() + count * (300 + text.size())) << format;
    if (format.find('%') == std::string::npos) {
      EXPECT_EQ(out, format);
    }
  }
}

}  // namespace
}  // namespace torbel::catalog::testing
