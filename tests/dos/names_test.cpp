// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

#include "host/dos/dos_names.h"
#include "tests/dos/dos_fixture.h"

namespace torbel::testing {
namespace {

using host::dos::AssignDosNames;
using host::dos::IsShortName;

// Checks how host file names are turned into DOS names, first on plain lists of names and then
// through a DOS file layer over a real folder. The list tests pass host names to AssignDosNames,
// which gives back one DOS name for each, in the same order. The folder tests write host files
// first, then find, open, create or rename them by DOS name and look at the host folder for the
// result. Several of them need a host file system that tells upper from lower case.
struct NameCase {
  const char* host;
  const char* dos;  // a regular expression
};

// Host names in one folder and the DOS names they must appear under.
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

TEST(DosNames, HostNamesAppearAsShortNamesOrAliases) {
  std::vector<std::string> hosts;
  for (const NameCase& row : kNameCases) hosts.push_back(row.host);
  const std::vector<std::string> names = AssignDosNames(hosts);
  ASSERT_EQ(names.size(), hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    // The pattern must match the whole name but leaves the alias digit open, so the table fixes
    // the form of an alias and not which number it gets.
    EXPECT_TRUE(std::regex_match(names[i], std::regex(kNameCases[i].dos)))
        << hosts[i] << " -> " << names[i];
    EXPECT_TRUE(IsShortName(names[i], false)) << names[i];
  }
  // Same.txt and SAME.TXT share one pattern, so only this check shows that they got different
  // aliases.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(DosNames, AliasesDoNotDependOnListingOrderOrUnrelatedNames) {
  std::vector<std::string> hosts = {"LongFileName.txt", "LongFileNames.txt", "other long.doc",
                                    "b.txt"};
  const std::vector<std::string> first = AssignDosNames(hosts);
  std::vector<std::string> reversed(hosts.rbegin(), hosts.rend());
  std::vector<std::string> second = AssignDosNames(reversed);
  // Results follow the order of the input, so those of the reversed list are turned round before
  // they are compared.
  std::reverse(second.begin(), second.end());
  EXPECT_EQ(first, second);
  hosts.push_back("zebra.txt");
  hosts.push_back("another one.txt");
  const std::vector<std::string> third = AssignDosNames(hosts);
  // Only the first four results are compared; the two added names stand at the end of the list.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), third.begin()));
}

TEST(DosNames, ManyNamesWithOnePrefixGetDistinctValidAliases) {
  std::vector<std::string> hosts;
  for (int i = 0; i < 20000; ++i) {
    char name[32];
    // The four-letter extension keeps each of these from being a short name, so each one needs an
    // alias. They share their first letters, and one-digit numbers cannot tell 20000 of them
    // apart.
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
  // Short names hold LONGNA~1 to LONGNA~9 and must keep them. The long name therefore moves on to
  // two digits, and its stem loses a letter to stay within eight characters: LONGN~ and two
  // digits.
  for (int n = 1; n <= 9; ++n) hosts.push_back("LONGNA~" + std::to_string(n) + ".TXT");
  hosts.push_back("long name.txt");
  const std::vector<std::string> names = AssignDosNames(hosts);
  for (int n = 0; n < 9; ++n)
    EXPECT_EQ(names[static_cast<size_t>(n)], hosts[static_cast<size_t>(n)]);
  EXPECT_TRUE(std::regex_match(names[9], std::regex("LONGN~[0-9]{2}\\.TXT"))) << names[9];
}

struct ShortCase {
  const char* name;
  bool valid;
};

TEST(DosNames, ShortNameRules) {
  // A short name has one to eight characters, then at most one dot with one to three more after
  // it. Lower case passes, as do $, !, #, % and ~, while a space, *, ?, + and ; do not.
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
  // The alias is whichever name is not NOTES.TXT, so the test does not rely on the order of the
  // listing.
  const std::string alias = names[0] == "NOTES.TXT" ? names[1] : names[0];
  EXPECT_TRUE(std::regex_match(alias, std::regex("ALONGR~[1-9]\\.TXT"))) << alias;
  for (const std::string path : {"NOTES.TXT", "notes.txt", "NoTeS.TxT", alias.c_str()}) {
    int error = -1;
    auto file = dos.OpenFile(path, platform::OpenMode::kRead, error);
    ASSERT_NE(file, nullptr) << path;
    uint8_t byte = 0;
    EXPECT_EQ(file->Read(&byte, 1), 1);
  }
  // Renaming by alias has to reach the long-named host file; its content under the new name proves
  // it.
  EXPECT_EQ(dos.RenameFile(alias, "REPORT.TXT"), platform::kDosOk);
  EXPECT_EQ(ReadHostFile(folder_ / "REPORT.TXT"), "r");
}

TEST_F(DosNamesOnDisk, AliasesAreTheSameInASecondInstance) {
  for (const char* name : {"first long name.txt", "second long name.txt", "Third.Text", "x y"}) {
    WriteHostFile(folder_ / name, name);
  }
  // The second instance is made after the first has listed the folder. Equal lists mean that
  // aliases come from the names in the folder and not from what one instance remembers.
  const std::vector<std::string> first = FindNames(Dos(), "*.*", 0x20);
  auto other = MakeDos();
  EXPECT_EQ(FindNames(*other, "*.*", 0x20), first);
  // Without this count, two empty listings would also pass as equal.
  EXPECT_EQ(first.size(), 4u);
}

TEST_F(DosNamesOnDisk, CreatedFilesKeepTheDeviceNameOrTheMatchingHostFile) {
  WriteHostFile(folder_ / "Report.Txt", "old");
  auto& dos = Dos();
  int error = -1;
  // The DOS name matches Report.Txt but for case, so that host file is overwritten under its own
  // spelling and no second file appears beside it.
  auto file = dos.CreateFile("REPORT.TXT", 0, error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write(reinterpret_cast<const uint8_t*>("new"), 3), 3);
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ReadHostFile(folder_ / "Report.Txt"), "new");
  EXPECT_FALSE(HostExists(folder_ / "REPORT.TXT"));
  file = dos.CreateFile("fresh.dat", 0, error);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Close());
  // With no host file to match, the new one gets the DOS name in upper case, although the caller
  // wrote it in lower case.
  EXPECT_TRUE(HostExists(folder_ / "FRESH.DAT"));
}

// DOS opens its character device for these names in every folder, so a file or folder of such a
// name could never be reached again: creating, making and renaming to one fail with error 5.
TEST_F(DosNamesOnDisk, DeviceNamesAreRefusedAndHostFilesOfThoseNamesGetAliases) {
  WriteHostFile(folder_ / "old.txt", "o");
  WriteHostFile(folder_ / "con.txt", "host con");
  auto& dos = Dos();
  // An extension, lower case, a trailing dot or a path in front does not stop a name from meaning
  // the device.
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "COM1", "COM4", "LPT1", "LPT3", "CLOCK$",
                           "CON.TXT", "nul.dat", "Aux.", "C:\\LPT2.X"}) {
    int error = 0;
    EXPECT_EQ(dos.CreateFile(name, 0, error), nullptr) << name;
    EXPECT_EQ(error, platform::kDosAccessDenied) << name;
    EXPECT_EQ(dos.CreateNewFile(name, 0, error), nullptr) << name;
    EXPECT_EQ(error, platform::kDosAccessDenied) << name;
    EXPECT_EQ(dos.MakeDirectory(name), platform::kDosAccessDenied) << name;
    EXPECT_EQ(dos.RenameFile("OLD.TXT", name), platform::kDosAccessDenied) << name;
  }
  // The refused calls for CON.TXT must not have emptied or replaced the host file con.txt.
  EXPECT_EQ(ReadHostFile(folder_ / "con.txt"), "host con");
  const std::vector<std::string> names = FindNames(dos, "*.*", 0x30);
  ASSERT_EQ(names.size(), 2u);
  // OLD.TXT still being listed shows that no refused rename moved it. Both indexes rely on the
  // alias of con.txt being listed first.
  EXPECT_EQ(names[1], "OLD.TXT");
  EXPECT_TRUE(std::regex_match(names[0], std::regex("CON~[1-9]\\.TXT"))) << names[0];
  // The plain name does not find the host file; the alias opened below is the way to it, and the
  // first byte read is the h of its text.
  EXPECT_FALSE(dos.FileExists("CON.TXT"));
  int error = 0;
  auto file = dos.OpenFile(names[0], platform::OpenMode::kRead, error);
  ASSERT_NE(file, nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(file->Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'h');
  // Near misses are ordinary names: the numbers 5 and 4 lie past the refused COM and LPT ports,
  // and CONFIG and NULL merely begin like a device name.
  for (const char* name : {"COM5", "LPT4.TXT", "CONFIG.SYS", "NULL"}) {
    EXPECT_EQ(dos.MakeDirectory(name), platform::kDosOk) << name;
  }
}

TEST_F(DosNamesOnDisk, NamesDifferingOnlyInCaseAreNotGuessedAt) {
  WriteHostFile(folder_ / "Same.txt", "1");
  WriteHostFile(folder_ / "same.TXT", "2");
  auto& dos = Dos();
  // Two host files fit this name equally well, so it finds neither, and creating it is denied
  // instead of overwriting one of them. Both stay within reach through their SAME~ aliases.
  EXPECT_FALSE(dos.FileExists("SAME.TXT"));
  int error = -1;
  EXPECT_EQ(dos.CreateFile("SAME.TXT", 0, error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(ReadHostFile(folder_ / "Same.txt"), "1");
  EXPECT_EQ(ReadHostFile(folder_ / "same.TXT"), "2");
  EXPECT_EQ(FindNames(dos, "SAME~*.TXT", 0x20).size(), 2u);
}

}  // namespace
}  // namespace torbel::testing
