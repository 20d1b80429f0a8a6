// SPDX-License-Identifier: GPL-3.0-or-later
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include "host/dos/dos_names.h"
#include "tests/host/dos/dos_fixture.h"

namespace torbel::testing {
namespace {

using host::dos::AssignDosNames;
using host::dos::IsShortName;

// Checks how host file names turn into DOS names of at most eight plus three characters, and how
// the DOS layer finds files by them. The table tests call AssignDosNames and IsShortName on plain
// lists; the DosTest suites write real files into folder_ and then search, open, rename or create
// through Dos(). The last suite replays scripts of host and device steps, remembering the first
// alias listed for each file. It needs a listing before any device step, because those steps
// address files only by a remembered alias.
struct NameCase {
  const char* host;
  // Matched against the whole name, so literal dots and dollar signs are escaped. The [1-9] leaves
  // the number open but still demands a single digit.
  const char* dos;  // a regular expression
};

// Host names in one folder and the DOS names they must appear under.
// clang-format off
const NameCase kNameCases[] = {
    {"readme.txt", "README\\.TXT"},
    {"NOTES", "NOTES"},
    {"a", "A"},
    {"Mixed.Ba", "MIXED\\.BA"},
    {"LongFileName.txt", "LONGFI~[1-9]\\.TXT"},
    {"a b.txt", "AB~[1-9]\\.TXT"},
    {"archive.tar.gz", "ARCHIV~[1-9]\\.GZ"},
    {".profile", "PROFIL~[1-9]"},
    {"caf\xc3\xa9.txt", "CAF_~[1-9]\\.TXT"},
    {"x+y.txt", "X_Y~[1-9]\\.TXT"},
    {"data.json", "DATA~[1-9]\\.JSO"},
    {"Same.txt", "SAME~[1-9]\\.TXT"},
    {"SAME.TXT", "SAME~[1-9]\\.TXT"},
    {"...", "_~[1-9]"},
    {"con", "CON~[1-9]"},
    {"Nul.txt", "NUL~[1-9]\\.TXT"},
    {"CLOCK$", "CLOCK\\$~[1-9]"},
    {"lpt1.doc", "LPT1~[1-9]\\.DOC"},
    {"COM4", "COM4~[1-9]"},
    {"COM5", "COM5"},
    {"LPT4.TXT", "LPT4\\.TXT"},
    {"CONFIG.SYS", "CONFIG\\.SYS"},
    {"auxi", "AUXI"},
};
// clang-format on

TEST(DosNames, HostNamesAppearAsShortNamesOrAliases) {
  // All rows go into one call because some compete: Same.txt and SAME.TXT would both be SAME.TXT,
  // so each must get an alias. The order is kept, as result i is checked against row i.
  std::vector<std::string> hosts;
  for (const NameCase& row : kNameCases) hosts.push_back(row.host);
  const std::vector<std::string> names = AssignDosNames(hosts);
  ASSERT_EQ(names.size(), hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_TRUE(std::regex_match(names[i], std::regex(kNameCases[i].dos)))
        << hosts[i] << " -> " << names[i];
    EXPECT_TRUE(IsShortName(names[i], false)) << names[i];
  }
  // The patterns alone would let two rows share a name: Same.txt and SAME.TXT have the same
  // pattern, and both could come back as SAME~1.TXT.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(DosNames, AliasesDoNotDependOnListingOrderOrUnrelatedNames) {
  // The first two names both shorten to the LONGFI stem, so they are the pair whose numbers could
  // swap if listing order mattered.
  std::vector<std::string> hosts = {"LongFileName.txt", "LongFileNames.txt", "other long.doc",
                                    "b.txt"};
  const std::vector<std::string> first = AssignDosNames(hosts);
  std::vector<std::string> reversed(hosts.rbegin(), hosts.rend());
  std::vector<std::string> second = AssignDosNames(reversed);
  // Results follow the order of the input, so the second list is turned round before entry i of
  // both lists means the same host name.
  std::reverse(second.begin(), second.end());
  EXPECT_EQ(first, second);
  hosts.push_back("zebra.txt");
  hosts.push_back("another one.txt");
  const std::vector<std::string> third = AssignDosNames(hosts);
  // Compares just the four names of the first call; the two added names sit behind them and are
  // not looked at.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), third.begin()));
}

TEST(DosNames, ManyNamesWithOnePrefixGetDistinctValidAliases) {
  std::vector<std::string> hosts;
  for (int i = 0; i < 20000; ++i) {
    char name[32];
    // Stem and extension are both too long for a short name, so every one of the 20000 needs an
    // alias. They share their first eight letters, and nine one-digit numbers cannot serve them
    // all.
    std::snprintf(name, sizeof name, "longname_%05d.text", i);
    hosts.push_back(name);
  }
  const std::vector<std::string> names = AssignDosNames(hosts);
  std::set<std::string> unique;
  for (const std::string& name : names) {
    ASSERT_TRUE(IsShortName(name, false)) << name;
    ASSERT_NE(name.find('~'), std::string::npos) << name;
    unique.insert(name);
  }
  EXPECT_EQ(unique.size(), hosts.size());
}

TEST(DosNames, AnAliasNeverTakesTheNameOfAShortHostName) {
  std::vector<std::string> hosts;
  // These are valid short names that keep their own spelling, so together they use up LONGNA~1.TXT
  // to LONGNA~9.TXT before the long name is considered.
  for (int n = 1; n <= 9; ++n) hosts.push_back("LONGNA~" + std::to_string(n) + ".TXT");
  hosts.push_back("long name.txt");
  const std::vector<std::string> names = AssignDosNames(hosts);
  for (int n = 0; n < 9; ++n)
    EXPECT_EQ(names[static_cast<size_t>(n)], hosts[static_cast<size_t>(n)]);
  // With two digits the stem gives up a letter to stay within eight characters: LONGN, the tilde
  // and two digits.
  EXPECT_TRUE(std::regex_match(names[9], std::regex("LONGN~[0-9]{2}\\.TXT"))) << names[9];
}

struct ShortCase {
  const char* name;
  bool valid;
};

// The rows fix the edges: eight characters before the dot and three after it pass, one more on
// either side fails, and a dot needs text on both sides. Lower case passes, as a~1.txt shows.
TEST(DosNames, ShortNameRules) {
  const ShortCase cases[] = {
      {"A", true},          {"ABCDEFGH.ABC", true}, {"ABCDEFGHI", false}, {"A.ABCD", false},
      {"A.B.C", false},     {".A", false},          {"A.", false},        {"A B", false},
      {"A*B", false},       {"A?", false},          {"$$$.!#%", true},    {"", false},
      {"TORBEL.$$$", true}, {"A+B", false},         {"a~1.txt", true},    {"A;B", false},
  };
  for (const ShortCase& row : cases) EXPECT_EQ(IsShortName(row.name, false), row.valid) << row.name;
}

class DosNamesOnDisk : public DosTest {};

TEST_F(DosNamesOnDisk, LookupsIgnoreCaseAndAcceptAliases) {
  WriteHostFile(folder_ / "notes.txt", "n");
  WriteHostFile(folder_ / "A long report.txt", "r");
  auto& dos = Dos();
  const std::vector<std::string> names = FindNames(dos, "*.*", 0x20);
  ASSERT_EQ(names.size(), 2u);
  // The search order is not relied on: whichever entry is not NOTES.TXT is taken as the alias.
  const std::string alias = names[0] == "NOTES.TXT" ? names[1] : names[0];
  EXPECT_TRUE(std::regex_match(alias, std::regex("ALONGR~[1-9]\\.TXT"))) << alias;
  // The list needs one element type, so the alias is passed as a C string beside the literals;
  // each turn copies it into a std::string.
  for (const std::string path : {"NOTES.TXT", "notes.txt", "NoTeS.TxT", alias.c_str()}) {
    int error = -1;
    auto file = dos.OpenFile(path, platform::OpenMode::kRead, error);
    ASSERT_NE(file, nullptr) << path;
    uint8_t byte = 0;
    EXPECT_EQ(file->Read(&byte, 1), 1);
  }
  // Renaming through the alias and then finding "r" in REPORT.TXT shows that the alias led to the
  // long-named file and not to notes.txt.
  EXPECT_EQ(dos.RenameFile(alias, "REPORT.TXT"), platform::kDosOk);
  EXPECT_EQ(ReadHostFile(folder_ / "REPORT.TXT"), "r");
}

TEST_F(DosNamesOnDisk, AliasesAreTheSameInASecondInstance) {
  for (const char* name : {"first long name.txt", "second long name.txt", "Third.Text", "x y"}) {
    WriteHostFile(folder_ / name, name);
  }
  const std::vector<std::string> first = FindNames(Dos(), "*.*", 0x20);
  auto other = MakeDos();
  // Compares whole vectors, so the second instance must give the same aliases in the same order.
  EXPECT_EQ(FindNames(*other, "*.*", 0x20), first);
  EXPECT_EQ(first.size(), 4u);
}

TEST_F(DosNamesOnDisk, CreatedFilesKeepTheDeviceNameOrTheMatchingHostFile) {
  WriteHostFile(folder_ / "Report.Txt", "old");
  auto& dos = Dos();
  int error = -1;
  auto working = dos.CreateWorkingFile("REPORT.TXT", error);
  ASSERT_NE(working, nullptr);
  EXPECT_EQ(working->Write(reinterpret_cast<const uint8_t*>("new"), 3), 3);
  EXPECT_EQ(working->Replace(), platform::kDosOk);
  EXPECT_EQ(ReadHostFile(folder_ / "Report.Txt"), "new");
  // On a host that tells case apart, a second file could appear beside Report.Txt; the new data
  // must replace the existing file under its own spelling instead.
  EXPECT_FALSE(HostExists(folder_ / "REPORT.TXT"));
  auto file = dos.CreateNewFile("fresh.dat", 0, error);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Close());
  // No host file matches fresh.dat, so the new file gets the DOS spelling in capitals.
  EXPECT_TRUE(HostExists(folder_ / "FRESH.DAT"));
}

// DOS opens its character device for these names in every folder, so a file or folder of such a
// name could never be reached again: creating, making and renaming to one fail with error 5.
TEST_F(DosNamesOnDisk, DeviceNamesAreRefusedAndHostFilesOfThoseNamesGetAliases) {
  WriteHostFile(folder_ / "old.txt", "o");
  WriteHostFile(folder_ / "con.txt", "host con");
  auto& dos = Dos();
  // Covers bare names, names with an extension, lower case, a trailing dot and a drive prefix;
  // none of these forms may hide a device name.
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "COM1", "COM4", "LPT1", "LPT3", "CLOCK$",
                           "CON.TXT", "nul.dat", "Aux.", "C:\\LPT2.X"}) {
    int error = 0;
    EXPECT_EQ(dos.CreateWorkingFile(name, error), nullptr) << name;
    EXPECT_EQ(error, platform::kDosAccessDenied) << name;
    EXPECT_EQ(dos.CreateNewFile(name, 0, error), nullptr) << name;
    EXPECT_EQ(error, platform::kDosAccessDenied) << name;
    EXPECT_EQ(dos.MakeDirectory(name), platform::kDosAccessDenied) << name;
    // OLD.TXT is the source in every turn, so each refused rename has to leave it in place for the
    // next.
    EXPECT_EQ(dos.RenameFile("OLD.TXT", name), platform::kDosAccessDenied) << name;
  }
  EXPECT_EQ(ReadHostFile(folder_ / "con.txt"), "host con");
  const std::vector<std::string> names = FindNames(dos, "*.*", 0x30);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "OLD.TXT");
  EXPECT_TRUE(std::regex_match(names[0], std::regex("CON~[1-9]\\.TXT"))) << names[0];
  // The host's con.txt exists, but its plain name belongs to the device, so only the alias reaches
  // it.
  EXPECT_FALSE(dos.FileExists("CON.TXT"));
  int error = 0;
  auto file = dos.OpenFile(names[0], platform::OpenMode::kRead, error);
  ASSERT_NE(file, nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(file->Read(&byte, 1), 1);
  // The first byte of "host con"; old.txt would have given 'o'.
  EXPECT_EQ(byte, 'h');
  // Near misses: COM5 and LPT4 lie just past the reserved numbers, and CONFIG and NULL merely
  // begin with a device name, so the whole stem has to be compared.
  for (const char* name : {"COM5", "LPT4.TXT", "CONFIG.SYS", "NULL"}) {
    EXPECT_EQ(dos.MakeDirectory(name), platform::kDosOk) << name;
  }
}

TEST_F(DosNamesOnDisk, NamesDifferingOnlyInCaseAreNotGuessedAt) {
  WriteHostFile(folder_ / "Same.txt", "1");
  WriteHostFile(folder_ / "same.TXT", "2");
  auto& dos = Dos();
  // SAME.TXT fits both host files equally, so it finds neither, and creating it is refused rather
  // than overwriting one of them.
  EXPECT_FALSE(dos.FileExists("SAME.TXT"));
  int error = -1;
  EXPECT_EQ(dos.CreateWorkingFile("SAME.TXT", error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(ReadHostFile(folder_ / "Same.txt"), "1");
  EXPECT_EQ(ReadHostFile(folder_ / "same.TXT"), "2");
  EXPECT_EQ(FindNames(dos, "SAME~*.TXT", 0x20).size(), 2u);
}

// Two host files whose aliases compete for the same first number: DRAFT and FINAL. One step is
// what the host or the device does; `alias` names a file by the DOS name it was first listed
// under, so a step acts on what the device saw, as a device repeating a request does.
constexpr const char* kDraft = "quarterly report 0.txt";
// The number matters: alone, this name must get the same alias that the draft gets when both are
// present. Otherwise freeing the draft's alias would put no other file at risk.
constexpr const char* kFinal = "quarterly report 1002.txt";

enum class Act { kList, kHostDelete, kHostWrite, kDeviceDelete, kDeviceStore };

struct AliasStep {
  Act act;
  // Null for kList, which concerns the whole folder.
  const char* file;  // kDraft or kFinal
  int result;        // the DOS call's result, for the device's steps
};

struct AliasMoveCase {
  const char* what;
  std::vector<const char*> at_start;
  std::vector<AliasStep> steps;
  // The key "*" stands for a host file whose name the row does not predict, such as one the device
  // stored under an old alias.
  std::map<std::string, std::string> at_end;  // host name -> contents
};

// clang-format off
const AliasMoveCase kAliasMoveCases[] = {
    {"K twice after a lost reply", {kDraft, kFinal},
     {{Act::kList, nullptr, 0}, {Act::kDeviceDelete, kDraft, platform::kDosOk},
      {Act::kDeviceDelete, kDraft, platform::kDosFileNotFound}, {Act::kList, nullptr, 0}},
     {{kFinal, kFinal}}},
    {"YR of the draft's alias after the host deleted it", {kDraft, kFinal},
     {{Act::kList, nullptr, 0}, {Act::kHostDelete, kDraft, 0},
      {Act::kDeviceStore, kDraft, platform::kDosOk}, {Act::kList, nullptr, 0}},
     {{kFinal, kFinal}, {"*", "stored"}}},
    {"K of FINAL's alias after the host saved a new draft", {kFinal},
     {{Act::kList, nullptr, 0}, {Act::kHostWrite, kDraft, 0}, {Act::kList, nullptr, 0},
      {Act::kDeviceDelete, kFinal, platform::kDosOk}, {Act::kList, nullptr, 0}},
     {{kDraft, kDraft}}},
};
// clang-format on

class AliasesStayBound : public DosTest {
 protected:
  // The DOS name of each host file as the layer lists it now.
  std::map<std::string, std::string> Listing() {
    // Keyed by DOS name, with the file's contents as value. Run fills each host file with its own
    // name, so the contents tell which file an alias leads to.
    std::map<std::string, std::string> shown;
    for (const std::string& name : FindNames(Dos(), "*.*", 0x20)) {
      int error = 0;
      auto file = Dos().OpenFile(name, platform::OpenMode::kRead, error);
      std::string text(64, '\0');
      const long got = file ? file->Read(reinterpret_cast<uint8_t*>(text.data()), 64) : -1;
      // Cuts the buffer to the bytes read; a file that cannot be opened or read is listed with
      // empty contents.
      shown[name] = got < 0 ? "" : text.substr(0, static_cast<size_t>(got));
    }
    return shown;
  }

  void Run(const AliasMoveCase& row) {
    SCOPED_TRACE(row.what);
    for (const char* file : row.at_start) WriteHostFile(folder_ / file, file);
    std::map<std::string, std::string> first_alias;  // host name -> DOS name first listed
    for (const AliasStep& step : row.steps) {
      // A kList step has a null name, and building a std::string from null is undefined.
      const std::string file = step.file == nullptr ? "" : step.file;
      int error = 0;
      switch (step.act) {
        case Act::kList:
          for (const auto& [dos, contents] : Listing()) {
            // emplace leaves an existing entry alone, so the map keeps the first alias and any
            // later difference counts as a move.
            first_alias.emplace(contents, dos);
            if (first_alias[contents] != dos && contents != "stored") {
              ADD_FAILURE() << contents << " moved from " << first_alias[contents] << " to " << dos;
            }
          }
          break;
        case Act::kHostDelete:
          // Deletes directly on the host, so the DOS layer is not told that the alias lost its
          // file.
          ASSERT_EQ(unlink((folder_ / file).c_str()), 0);
          break;
        case Act::kHostWrite:
          WriteHostFile(folder_ / file, file);
          break;
        case Act::kDeviceDelete:
          // Without this check, operator[] below would insert an empty name and the step would act
          // on that.
          ASSERT_EQ(first_alias.count(file), 1u);
          // In the first row the second delete repeats the draft's alias after its file has gone;
          // it must report file not found and leave FINAL alone.
          EXPECT_EQ(Dos().DeleteFile(first_alias[file]), step.result) << first_alias[file];
          break;
        case Act::kDeviceStore: {
          ASSERT_EQ(first_alias.count(file), 1u);
          auto stored = Dos().CreateWorkingFile(first_alias[file], error);
          ASSERT_NE(stored, nullptr) << error;
          ASSERT_EQ(stored->Write(reinterpret_cast<const uint8_t*>("stored"), 6), 6);
          // The row's result is that of Replace; creating and writing the working file must
          // succeed beforehand.
          EXPECT_EQ(stored->Replace(), step.result);
          break;
        }
      }
    }
    std::map<std::string, std::string> at_end;
    for (const std::string& name : HostNamesIn(folder_.path())) {
      at_end[row.at_end.count(name) != 0 ? name : "*"] = ReadHostFile(folder_ / name);
    }
    EXPECT_EQ(at_end, row.at_end);
  }

  static std::vector<std::string> HostNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = readdir(dir)) {
      // Leaves out "." and "..", and every other host name that begins with a dot.
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
  }
};

TEST_F(AliasesStayBound, AFreedAliasNeverReachesAnotherFile) {
  // The cases only show the fault when FINAL alone takes the number DRAFT has beside it.
  ASSERT_EQ(AssignDosNames({kFinal}),
            std::vector<std::string>{AssignDosNames({kDraft, kFinal})[0]});
  for (const AliasMoveCase& row : kAliasMoveCases) {
    Run(row);
    // The rows reuse the same two host names, so the layer is dropped to keep aliases shown in
    // this row from carrying over into the next.
    dos_.reset();
    for (const std::string& name : HostNamesIn(folder_.path())) unlink((folder_ / name).c_str());
  }
}

}  // namespace
}  // namespace torbel::testing
