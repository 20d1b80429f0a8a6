// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/dos/dos_attrib.h"
#include "host/dos/host_fs.h"
#include "tests/host/dos/dos_fixture.h"

namespace torbel::testing {
namespace {

// Builds small host folders and checks what the DOS layer's FindFirst and FindNext report for
// them: names, order, attributes, sizes and times. The usual path is to create files in folder_,
// get the layer from Dos() and list a pattern with FindNames under an attribute mask, or step a
// FindData by hand where single fields matter. Tests that need user extended attributes try one
// first and skip if the file system refuses it. The AttributeMemory tests at the end go below the
// layer, to the store that holds attributes by device and inode when a file cannot carry them.
class Find : public DosTest {};

// The mask adds to the listing and does not filter it: plain and read-only files appear under each
// row's mask, even 0x00, while directory (0x10), system (0x04) and hidden (0x02) entries need
// their own bit. The row 0x16 is 0x10 | 0x04 | 0x02, so it shows all five entries.
TEST_F(Find, MasksChooseDirectoriesHiddenAndSystemEntries) {
  WriteHostFile(folder_ / "PLAIN.TXT", "p");
  WriteHostFile(folder_ / "RO.TXT", "r");
  ASSERT_EQ(chmod((folder_ / "RO.TXT").c_str(), 0444), 0);
  WriteHostFile(folder_ / ".dotfile", "h");
  MakeHostFolder(folder_ / "SUB");
  auto& dos = Dos();
  int error = 0;
  auto file = dos.CreateNewFile("SYS.BIN", platform::kAttrSystem, error);
  ASSERT_NE(file, nullptr);
  file->Close();
  const std::string dot_alias = "DOTFIL~";
  struct Row {
    uint8_t mask;
    std::set<std::string> names;
  };
  const Row rows[] = {
      {0x20, {"PLAIN.TXT", "RO.TXT"}},
      {0x00, {"PLAIN.TXT", "RO.TXT"}},
      {0x10, {"PLAIN.TXT", "RO.TXT", "SUB"}},
      {0x04, {"PLAIN.TXT", "RO.TXT", "SYS.BIN"}},
      {0x02, {"PLAIN.TXT", "RO.TXT", "DOTFIL"}},
      {0x16, {"PLAIN.TXT", "RO.TXT", "SUB", "SYS.BIN", "DOTFIL"}},
  };
  for (const Row& row : rows) {
    std::set<std::string> names;
    for (const std::string& name : FindNames(dos, "*.*", row.mask)) {
      // Only the start of the dot file's alias is checked; whatever follows the tilde is cut off
      // here, so the rows do not depend on it.
      names.insert(name.starts_with(dot_alias) ? "DOTFIL" : name);
    }
    EXPECT_EQ(names, row.names) << int(row.mask);
  }
  EXPECT_TRUE(FindNames(dos, "*.*", platform::kAttrVolume).empty()) << "no volume label";
  platform::FindData find;
  ASSERT_EQ(dos.FindFirst("RO.TXT", 0x20, find), platform::kDosOk);
  EXPECT_EQ(find.entry.attributes & platform::kAttrReadOnly, platform::kAttrReadOnly);
  EXPECT_EQ(find.entry.size, 1u);
  // FindNext goes on from the state FindFirst left in find, and a pattern without wildcards has
  // just the one match.
  EXPECT_EQ(dos.FindNext(find), platform::kDosNoMoreFiles);
}

// The host names are created out of order and in mixed case, so the sorted upper-case result has
// to come from the layer.
TEST_F(Find, SubdirectoriesShowDotEntriesFirstThenNamesInOrder) {
  MakeHostFolder(folder_ / "sub");
  for (const char* name : {"zeta.txt", "Alpha.txt", "mid", "beta.doc"}) {
    WriteHostFile(folder_ / ("sub/" + std::string(name)), name);
  }
  MakeHostFolder(folder_ / "sub/inner");
  auto& dos = Dos();
  EXPECT_EQ(
      FindNames(dos, "SUB\\*.*", 0x10),
      (std::vector<std::string>{".", "..", "ALPHA.TXT", "BETA.DOC", "INNER", "MID", "ZETA.TXT"}));
  // Without the directory bit the two dot entries go as well, not only INNER.
  EXPECT_EQ(FindNames(dos, "SUB\\*.*", 0x20),
            (std::vector<std::string>{"ALPHA.TXT", "BETA.DOC", "MID", "ZETA.TXT"}));
  // A pattern without a dot matches only names that have no extension, whereas *.* also takes
  // INNER and MID.
  EXPECT_EQ(FindNames(dos, "SUB\\*", 0x10), (std::vector<std::string>{".", "..", "INNER", "MID"}));
  // The drive's root has no dot entries, unlike SUB.
  EXPECT_EQ(FindNames(dos, "\\*.*", 0x10), (std::vector<std::string>{"SUB"}));
  EXPECT_EQ(FindNames(dos, "C:\\SUB\\*.TXT", 0x10),
            (std::vector<std::string>{"ALPHA.TXT", "ZETA.TXT"}));
}

// An existing folder without a match gives "file not found", a folder that does not exist gives
// "path not found". An empty pattern and a bare root count as the first case, and none of the four
// may reach the fixture's handler.
TEST_F(Find, MissingFoldersAndEmptyMatchesAreReported) {
  auto& dos = Dos();
  platform::FindData find;
  EXPECT_EQ(dos.FindFirst("*.*", 0x20, find), platform::kDosFileNotFound);
  EXPECT_EQ(dos.FindFirst("NOPE\\*.*", 0x20, find), platform::kDosPathNotFound);
  EXPECT_EQ(dos.FindFirst("", 0x20, find), platform::kDosFileNotFound);
  EXPECT_EQ(dos.FindFirst("\\", 0x20, find), platform::kDosFileNotFound);
  EXPECT_TRUE(handler_.calls.empty());
}

// The listing is built in memory, so a file of the name it once used is the user's own.
TEST_F(Find, AFileNamedTorbelDollarIsAnOrdinaryFile) {
  WriteHostFile(folder_ / "TORBEL.$$$", "mine");
  EXPECT_EQ(FindNames(Dos(), "*.*", 0x20), std::vector<std::string>{"TORBEL.$$$"});
}

TEST_F(Find, LargeFilesReportTheLargestSizeDosHolds) {
  WriteHostFile(folder_ / "BIG.DAT", "");
  // Extends the file to 5,000,000,000 bytes without writing them. That is more than 32 bits hold:
  // the size must stop at 4,294,967,295, where plain truncation would give 705,032,704.
  ASSERT_EQ(truncate((folder_ / "BIG.DAT").c_str(), 5'000'000'000LL), 0);
  platform::FindData find;
  ASSERT_EQ(Dos().FindFirst("BIG.DAT", 0x20, find), platform::kDosOk);
  EXPECT_EQ(find.entry.size, 0xFFFFFFFFu);
}

TEST_F(Find, DatesAndTimesComeFromTheModificationTime) {
  WriteHostFile(folder_ / "T.TXT", "t");
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 31;
  // A negative value lets mktime work out whether daylight saving applies on that date, so the
  // local hour stays 13.
  local.tm_isdst = -1;
  const struct timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder_ / "T.TXT").c_str(), times, 0), 0);
  platform::FindData find;
  ASSERT_EQ(Dos().FindFirst("T.TXT", 0x20, find), platform::kDosOk);
  // The year counts from 1980 in the top bits, then month and day: 44 << 9 | 3 << 5 | 15 is 22639.
  // tm_mon was 2 because it counts from zero.
  EXPECT_EQ(find.entry.date, (2024 - 1980) << 9 | 3 << 5 | 15);
  // DOS time keeps seconds in steps of two, so 31 seconds are stored as 15 and the odd second is
  // lost.
  EXPECT_EQ(find.entry.time, 13 << 11 | 45 << 5 | 15);
}

TEST_F(Find, AttributesAreReadFromTheSambaAndWineForms) {
  for (const char* name : {"TEXT.TXT", "BLOB.TXT", "BLOB5.TXT", "JUNK.TXT"}) {
    WriteHostFile(folder_ / name, "x");
  }
  const std::string text = "0x6";
  const unsigned char blob[] = {3, 0, 3, 0, 0x22, 0, 0, 0, 0, 0, 0, 0};
  const unsigned char blob5[] = {5, 0, 5, 0, 1, 0, 0, 0, 0x04, 0, 0, 0};
  // The first write doubles as the probe for support; once it has worked, the later ones must work
  // too.
  if (setxattr((folder_ / "TEXT.TXT").c_str(), "user.DOSATTRIB", text.data(), text.size(), 0) !=
      0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  ASSERT_EQ(setxattr((folder_ / "BLOB.TXT").c_str(), "user.DOSATTRIB", blob, sizeof blob, 0), 0);
  ASSERT_EQ(setxattr((folder_ / "BLOB5.TXT").c_str(), "user.DOSATTRIB", blob5, sizeof blob5, 0), 0);
  ASSERT_EQ(setxattr((folder_ / "JUNK.TXT").c_str(), "user.DOSATTRIB", "zz", 2, 0), 0);
  auto& dos = Dos();
  // JUNK.TXT holds a value that cannot be read as attributes and is listed like an ordinary file.
  EXPECT_EQ(FindNames(dos, "*.*", 0x20), (std::vector<std::string>{"JUNK.TXT"}));
  // The text form 0x6 is hidden and system together, so TEXT.TXT stays out until the mask has both
  // bits, as 0x26 does.
  EXPECT_EQ(FindNames(dos, "*.*", 0x22), (std::vector<std::string>{"BLOB.TXT", "JUNK.TXT"}));
  EXPECT_EQ(FindNames(dos, "*.*", 0x26),
            (std::vector<std::string>{"BLOB.TXT", "BLOB5.TXT", "JUNK.TXT", "TEXT.TXT"}));
}

TEST_F(Find, CreatedAttributesAreStoredWhereSambaAndWineLookForThem) {
  auto& dos = Dos();
  int error = 0;
  auto file = dos.CreateNewFile("HID.TXT", platform::kAttrHidden | platform::kAttrSystem, error);
  ASSERT_NE(file, nullptr);
  file->Close();
  char value[32] = {};
  const ssize_t n = getxattr((folder_ / "HID.TXT").c_str(), "user.DOSATTRIB", value, sizeof value);
  if (n < 0) GTEST_SKIP() << "no user extended attributes here: kept in memory";
  // The stored text has the archive bit added to the two requested ones: 0x20 | 0x04 | 0x02. The
  // value carries no terminator, so its length comes from n.
  EXPECT_EQ(std::string(value, static_cast<size_t>(n)), "0x26");
  EXPECT_TRUE(FindNames(dos, "*.*", 0x02).empty());
  // A second instance has not seen the file being created, so it can know the attributes only from
  // the host file.
  EXPECT_EQ(FindNames(*MakeDos(), "*.*", 0x06), (std::vector<std::string>{"HID.TXT"}));
}

// The long names differ only in their last digits, so they compete for aliases; the set shows that
// no two files were given the same one.
TEST_F(Find, TenThousandFilesAreListedInOnePass) {
  MakeHostFolder(folder_ / "many");
  for (int i = 0; i < 10000; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "many/a rather long file name %05d.txt", i);
    WriteHostFile(folder_ / name, "");
  }
  const std::vector<std::string> names = FindNames(Dos(), "MANY\\*.*", 0x20);
  EXPECT_EQ(names.size(), 10000u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 10000u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// A big folder's attributes are read from inside it: never from the folder the process worked
// in before, which holds files of the same names, and the process works there again afterwards.
TEST_F(Find, ABigFolderShowsItsOwnAttributesAndTheWorkingFolderStays) {
  TempFolder elsewhere;
  MakeHostFolder(folder_ / "big");
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    WriteHostFile(folder_ / (std::string("big/") + name), "x");
    WriteHostFile(folder_ / name, "x");
    WriteHostFile(elsewhere / name, "x");
  }
  // Each of the three folders marks a different file. Reading attributes from the wrong folder
  // would therefore hide F09 or F11 in BIG instead of F07.
  if (setxattr((folder_ / "big/F07.TXT").c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  ASSERT_EQ(setxattr((folder_ / "F09.TXT").c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
  ASSERT_EQ(setxattr((elsewhere / "F11.TXT").c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  auto& dos = Dos();
  const std::vector<std::string> big = FindNames(dos, "BIG\\*.TXT", 0x20);
  const std::vector<std::string> root = FindNames(dos, "*.TXT", 0x20);
  const std::vector<std::string> hidden = FindNames(dos, "BIG\\*.TXT", 0x02);
  char after[4096];
  const bool read_after = getcwd(after, sizeof after) != nullptr;
  // The old working folder is restored before any result is checked, because a failing ASSERT
  // returns at once and would leave later tests in the temporary folder.
  ASSERT_EQ(chdir(before), 0);
  ASSERT_TRUE(read_after);
  EXPECT_EQ(std::string(after), elsewhere.path());
  EXPECT_EQ(big.size(), 39u);
  EXPECT_EQ(std::count(big.begin(), big.end(), "F07.TXT"), 0);
  EXPECT_EQ(std::count(big.begin(), big.end(), "F11.TXT"), 1);
  EXPECT_EQ(root.size(), 39u);
  EXPECT_EQ(std::count(root.begin(), root.end(), "F09.TXT"), 0);
  // With the hidden bit in the mask F07.TXT is listed too, which makes 40 instead of 39.
  EXPECT_EQ(hidden.size(), 40u);
}

// DeleteFound deletes the file found in the folder searched; an entry that is a symbolic link
// loses the link, as DeleteFile does it, and a read-only file stays. The folder's names follow.
TEST_F(Find, DeleteFoundDeletesWhatTheSearchFound) {
  MakeHostFolder(folder_ / "DATA");
  WriteHostFile(folder_ / "DATA/T.TXT", "t");
  WriteHostFile(folder_ / "A.TXT", "a");
  WriteHostFile(folder_ / "RO.TXT", "r");
  ASSERT_EQ(chmod((folder_ / "RO.TXT").c_str(), 0444), 0);
  ASSERT_EQ(symlink("DATA/T.TXT", (folder_ / "LINK.TXT").c_str()), 0);
  for (int i = 0; i < 300; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "DATA/M%03d.TXT", i);
    WriteHostFile(folder_ / name, "m");
  }
  auto& dos = Dos();
  std::vector<std::pair<std::string, int>> results;
  platform::FindData find;
  ASSERT_EQ(dos.FindFirst("*.TXT", 0x20, find), platform::kDosOk);
  // Deletes while the search is still running: each removal must neither end the search nor make
  // it skip the next name.
  do results.emplace_back(find.entry.name, dos.DeleteFound(find, find.entry.name));
  while (dos.FindNext(find) == platform::kDosOk);
  EXPECT_EQ(results,
            (std::vector<std::pair<std::string, int>>{{"A.TXT", platform::kDosOk},
                                                      {"LINK.TXT", platform::kDosOk},
                                                      {"RO.TXT", platform::kDosAccessDenied}}));
  EXPECT_FALSE(HostExists(folder_ / "A.TXT"));
  EXPECT_FALSE(HostExists(folder_ / "LINK.TXT"));
  EXPECT_EQ(ReadHostFile(folder_ / "DATA/T.TXT"), "t");
  EXPECT_EQ(FindNames(dos, "*.*", 0x20), (std::vector<std::string>{"RO.TXT"}));
  // More deletes than one read of the folder's events holds, in a folder below the drive's.
  ASSERT_EQ(dos.FindFirst("DATA\\M*.TXT", 0x20, find), platform::kDosOk);
  int deleted = 0;
  // The found name has no folder part, so the search's folder is put in front. The comparison
  // binds before +=, so each success adds one.
  do deleted += dos.DeleteFound(find, "DATA\\" + find.entry.name) == platform::kDosOk;
  while (dos.FindNext(find) == platform::kDosOk);
  EXPECT_EQ(deleted, 300);
  EXPECT_EQ(FindNames(dos, "DATA\\*.*", 0x20), (std::vector<std::string>{"T.TXT"}));
}

}  // namespace
}  // namespace torbel::testing

namespace torbel::testing {
namespace {

// A pipe accepts no user extended attributes, which forces WriteAttributes to fall back to the
// memory. Only the hidden bit is expected there; the read-only bit is not kept.
TEST(AttributeMemory, KeepsAttributesWhereNoExtendedAttributesCanBeStored) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  host::dos::Fd read_end(pipe_fds[0]);
  host::dos::Fd write_end(pipe_fds[1]);
  host::dos::AttributeMemory memory;
  host::dos::WriteAttributes(write_end.get(), platform::kAttrHidden | platform::kAttrReadOnly,
                             memory);
  struct stat st {};
  ASSERT_EQ(fstat(write_end.get(), &st), 0);
  EXPECT_EQ(memory.Get(st.st_dev, st.st_ino), platform::kAttrHidden);
}

TEST(AttributeMemory, IsReadForFilesWithoutTheExtendedAttribute) {
  TempFolder folder;
  WriteHostFile(folder / "F.TXT", "f");
  struct stat st {};
  ASSERT_EQ(stat((folder / "F.TXT").c_str(), &st), 0);
  host::dos::AttributeMemory memory;
  memory.Set(st.st_dev, st.st_ino, platform::kAttrSystem);
  host::dos::Fd root(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  host::dos::EntryDetails details;
  // ReadDetails returns an error, so false means success. The file has no attribute of its own,
  // and the value set under its device and inode is used.
  ASSERT_FALSE(host::dos::ReadDetails(root.get(), root.get(), "", "F.TXT", memory, details));
  EXPECT_EQ(details.attributes, platform::kAttrSystem);
  memory.Forget(st.st_dev, st.st_ino);
  ASSERT_FALSE(host::dos::ReadDetails(root.get(), root.get(), "", "F.TXT", memory, details));
  // Once the entry is forgotten, the same file falls back to the archive bit alone.
  EXPECT_EQ(details.attributes, platform::kAttrArchive);
}

}  // namespace
}  // namespace torbel::testing
