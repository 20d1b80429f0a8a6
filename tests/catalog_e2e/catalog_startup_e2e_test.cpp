// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of a copy of the built server beside a catalogue written here: which texts it shows,
// what -l appends to TORBEL.MSG, which starts end with status 1, and that a catalogue it cannot
// use never stops it serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "tests/catalog_e2e/program_copy.h"

namespace torbel::catalog_e2e {
namespace {

constexpr char kEnglishSection[] =
    "<english>\r\n"
    "5 = Catalogue English on COM%d.\\n\\n\r\n"
    "6 = Press ESC to exit.\\n\r\n";
constexpr char kFrenchSection[] =
    "<french>\r\n"
    "5 = TORBEL fonctionne sur COM%d.\\n\\n\r\n"
    "6 = Appuyez sur ESC.\\n\r\n";
constexpr char kGermanSection[] =
    "<german>\r\n"
    "5 = TORBEL l\x84uft auf COM%d.\\n\\n\r\n"
    "6 = ESC beendet.\\n\r\n";

const std::string kAll =
    std::string("; three languages\r\n") + kEnglishSection + kFrenchSection + kGermanSection;

constexpr char kBuiltIn5[] = "TORBEL running on COM1.\n\nPress ESC to exit.\n";
constexpr char kEnglish5[] = "Catalogue English on COM1.\n\nPress ESC to exit.\n";
constexpr char kFrench5[] = "TORBEL fonctionne sur COM1.\n\nAppuyez sur ESC.\n";
// The servers run with LC_ALL=C, where the code page's \x84 (a umlaut) shows as a plain a.
constexpr char kGerman5[] = "TORBEL lauft auf COM1.\n\nESC beendet.\n";
constexpr char kNotFound[] = "Error: Message file not found.\n";
constexpr char kNotDefined[] = "Error: Language not defined in TORBEL.MSG\n";
constexpr char kBad[] = "Warning: TORBEL.MSG is bad.\n";
constexpr int kRuns = -1;

struct StartCase {
  const char* name;
  std::optional<std::string> catalogue;  // none: no TORBEL.MSG beside the program
  bool read_only;
  std::vector<std::string> args;
  int status;  // kRuns: the server keeps serving until ESC
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
  std::string appended;          // what the run adds to the end of the catalogue
  std::string next_start_shows;  // checked at a second start without options, when not empty
};

std::ostream& operator<<(std::ostream& out, const StartCase& c) {
  return out << c.name;
}

// clang-format off
const StartCase kStartCases[] = {
    {"NoCatalogueUsesTheBuiltInTexts", std::nullopt, false, {"-q"}, kRuns, {kBuiltIn5}, {}, "", ""},
    {"LanguageOptionWithoutCatalogueFails", std::nullopt, false, {"-q", "-l=French"}, 1, {kNotFound}, {"COM1"}, "", ""},
    {"CatalogueEnglishReplacesTheBuiltInTexts", kAll, false, {"-q"}, kRuns, {kEnglish5}, {"TORBEL running"}, "", ""},
    {"LastDefaultLineChoosesTheLanguage", kAll + "<default=French>\r\n<default=german>\r\n", false, {"-q"}, kRuns, {kGerman5}, {"COM1.\n\nAppuyez"}, "", ""},
    {"LanguageOptionLoadsItAndAppendsTheDefaultLine", kAll, false, {"-q", "-l=French"}, kRuns, {kFrench5}, {"Catalogue English"}, "<default=French>\r\n", kFrench5},
    {"TwoLanguageOptionsAppendTwoLinesAndTheSecondWins", kAll, false, {"-q", "-l=French", "/L=German"}, kRuns, {kGerman5}, {"fonctionne", "Catalogue English"}, "<default=French>\r\n<default=German>\r\n", kGerman5},
    {"UnknownLanguageFailsAndAppendsNothing", kAll, false, {"-q", "-l=Klingon"}, 1, {kNotDefined}, {"COM1"}, "", kEnglish5},
    {"CatalogueWithoutEnglishRunsWithoutTexts", std::string(kFrenchSection) + kGermanSection, false, {"-q"}, kRuns, {kNotDefined}, {"COM1", "Press ESC"}, "", ""},
    {"BadCatalogueWarnsAndRunsWithoutTexts", kAll + "this is no catalogue line\r\n", false, {"-q"}, kRuns, {kBad}, {"COM1", "Press ESC"}, "", ""},
    {"DefaultLineAfterCtrlZIsNeverRead", kAll + "\x1a", false, {"-q", "-l=French"}, kRuns, {kFrench5}, {}, "<default=French>\r\n", kEnglish5},
    {"HostileFormatInMessage5IsNotActedOn", "<english>\r\n5 = %s%s%s%n%s\\n\r\n6 = Press ESC to exit.\\n\r\n", false, {"-q"}, kRuns, {"%s%s%s%n%s\nPress ESC to exit.\n"}, {}, "", ""},
    {"ReadOnlyCatalogueCountsAsAbsent", kAll + "<default=French>\r\n", true, {"-q"}, kRuns, {kBuiltIn5}, {"fonctionne"}, "", ""},
    {"LanguageOptionOnReadOnlyCatalogueFails", kAll, true, {"-q", "-l=French"}, 1, {kNotFound}, {"COM1"}, "", ""},
};
// clang-format on

class CatalogStartE2e : public ::testing::TestWithParam<StartCase> {};

// Runs the copy once and checks what the console showed and how the run ended.
void CheckRun(const ProgramCopy& copy, const std::vector<std::string>& args, int status,
              const std::vector<std::string>& shown, const std::vector<std::string>& not_shown,
              const std::map<std::string, std::string>& env = {}) {
  std::unique_ptr<e2e::ServerProcess> server = copy.Start(args, env);
  if (status == kRuns) {
    for (const std::string& text : shown) {
      ASSERT_TRUE(server->WaitForConsole(text)) << "missing: " << text << "\n" << server->console();
    }
    EXPECT_TRUE(AnswersSpeedQuery(server->device())) << server->console();
    server->Type("\x1b");
    EXPECT_EQ(server->WaitForExit(), 0) << server->console();
  } else {
    EXPECT_EQ(server->WaitForExit(), status) << server->console();
    for (const std::string& text : shown) {
      EXPECT_NE(server->console().find(text), std::string::npos) << text << "\n"
                                                                 << server->console();
    }
  }
  for (const std::string& text : not_shown) {
    EXPECT_EQ(server->console().find(text), std::string::npos) << text << "\n" << server->console();
  }
}

TEST_P(CatalogStartE2e, StartsAsTheCatalogueSays) {
  const StartCase& c = GetParam();
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready());
  if (c.catalogue.has_value()) copy.WriteCatalogue(*c.catalogue, c.read_only);
  CheckRun(copy, c.args, c.status, c.shown, c.not_shown);
  EXPECT_EQ(copy.ReadCatalogue(),
            c.catalogue.has_value() ? *c.catalogue + c.appended : "<missing>");
  if (!c.next_start_shows.empty()) CheckRun(copy, {"-q"}, kRuns, {c.next_start_shows}, {});
}

INSTANTIATE_TEST_SUITE_P(Cases, CatalogStartE2e, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& named) {
                           return std::string(named.param.name);
                         });

TEST(CatalogExampleE2e, ShippedCatalogueShowsGermanWithTheLanguageOption) {
  std::ifstream in(TORBEL_EXAMPLE_CATALOGUE, std::ios::binary);
  ASSERT_TRUE(in) << TORBEL_EXAMPLE_CATALOGUE;
  const std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready());
  copy.WriteCatalogue(shipped);
  CheckRun(copy, {"-q", "-l=german"}, kRuns, {"TORBEL lauft auf COM1.\n"}, {"TORBEL running on"});
  EXPECT_EQ(copy.ReadCatalogue(), shipped + "<default=german>\r\n");
}

// An installed program lives in a folder its user cannot write: the catalogue in the user's
// configuration folder stands in, also for a read-only one beside the program.
TEST(CatalogConfigE2e, CatalogueInTheConfigurationFolderTakesTheLanguageOption) {
  for (const bool read_only_beside : {false, true}) {
    SCOPED_TRACE(read_only_beside ? "read-only catalogue beside" : "none beside");
    ProgramCopy copy;
    ASSERT_TRUE(copy.ready());
    if (read_only_beside) copy.WriteCatalogue(kEnglishSection, true);
    const std::filesystem::path folder = std::filesystem::path(copy.config_home()) / "torbel";
    std::filesystem::create_directories(folder);
    {
      std::ofstream out(folder / "TORBEL.MSG", std::ios::binary);
      out << kAll;
    }
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", copy.config_home()}};
    CheckRun(copy, {"-q", "-l=french"}, kRuns, {kFrench5}, {}, env);
    CheckRun(copy, {"-q"}, kRuns, {kFrench5}, {}, env);
    std::ifstream in(folder / "TORBEL.MSG", std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, kAll + "<default=french>\r\n");
  }
}

}  // namespace
}  // namespace torbel::catalog_e2e
