// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/folder_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <map>

#include "host/dos/host_fs.h"
#include "tests/host/dos/dos_fixture.h"

namespace torbel::testing {
namespace {

using host::dos::Fd;
using host::dos::FolderCache;
using host::dos::FolderNames;

// File systems with coarse time stamps give every change within one clock tick the same times;
// a change by another program is only told apart once the clock has moved past the folder's.
void WaitPastFolderTimes(const std::string& folder) {
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  for (int i = 0; i < 5000; ++i) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (later(now, st.st_mtim) && later(now, st.st_ctim)) return;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

Fd OpenFolder(const std::string& path) {
  return Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::shared_ptr<const FolderNames> NamesOf(FolderCache& cache, const Fd& folder) {
  std::shared_ptr<const FolderNames> names;
  EXPECT_FALSE(cache.Names(folder.get(), names));
  return names;
}

TEST(FolderCache, AFolderIsReadOnceAndTakesThisLayersChangesInPlace) {
  TempFolder temp;
  WriteHostFile(temp / "ONE.TXT", "1");
  FolderCache cache;
  const Fd folder = OpenFolder(temp.path());
  const auto first = NamesOf(cache, folder);
  EXPECT_EQ(NamesOf(cache, folder), first);
  WriteHostFile(temp / "TWO.TXT", "2");
  cache.Added(folder.get(), "TWO.TXT");
  ASSERT_EQ(unlink((temp / "ONE.TXT").c_str()), 0);
  cache.Removed(folder.get(), "ONE.TXT");
  const auto after = NamesOf(cache, folder);
  EXPECT_EQ(after, first) << "updated in place, not read again";
  EXPECT_NE(after->FindDos("TWO.TXT"), std::nullopt);
  EXPECT_EQ(after->FindDos("ONE.TXT"), std::nullopt);
  EXPECT_EQ(after->size(), 1u);
}

TEST(FolderCache, AChangeMadeBehindItsBackIsReadAgain) {
  TempFolder temp;
  WriteHostFile(temp / "ONE.TXT", "1");
  FolderCache cache;
  const Fd folder = OpenFolder(temp.path());
  const auto first = NamesOf(cache, folder);
  WaitPastFolderTimes(temp.path());
  WriteHostFile(temp / "Two.txt", "2");
  const auto second = NamesOf(cache, folder);
  EXPECT_NE(second, first);
  ASSERT_NE(second->FindDos("TWO.TXT"), std::nullopt);
  EXPECT_EQ(*second->FindDos("TWO.TXT"), "Two.txt");
}

// Another program's file made between the lookup and this layer's own change, or right after
// it, has no stamp of its own to tell it: the folder's events do.
// Without watches this layer's own changes drop the folder's names, which are read again.
class FolderCacheWatching : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(WatchedOrNot, FolderCacheWatching, ::testing::Bool());

TEST_P(FolderCacheWatching, AnotherProgramsChangeNextToOurOwnIsNotTakenForIt) {
  TempFolder temp;
  FolderCache cache(8, GetParam());
  const Fd folder = OpenFolder(temp.path());
  NamesOf(cache, folder);
  WriteHostFile(temp / "BEFORE.TXT", "other program");
  WriteHostFile(temp / "MINE.TXT", "this layer");
  cache.Added(folder.get(), "MINE.TXT");
  EXPECT_NE(NamesOf(cache, folder)->FindDos("BEFORE.TXT"), std::nullopt);
  EXPECT_NE(NamesOf(cache, folder)->FindDos("MINE.TXT"), std::nullopt);
  WriteHostFile(temp / "AFTER.TXT", "other program");
  EXPECT_NE(NamesOf(cache, folder)->FindDos("AFTER.TXT"), std::nullopt);
  ASSERT_EQ(unlink((temp / "BEFORE.TXT").c_str()), 0);
  ASSERT_EQ(unlink((temp / "MINE.TXT").c_str()), 0);
  cache.Removed(folder.get(), "MINE.TXT");
  EXPECT_EQ(NamesOf(cache, folder)->FindDos("BEFORE.TXT"), std::nullopt);
}

TEST(FolderCache, AChangeThatMovesOtherNamesDropsTheFolder) {
  TempFolder temp;
  WriteHostFile(temp / "Same.txt", "1");
  FolderCache cache;
  const Fd folder = OpenFolder(temp.path());
  const auto first = NamesOf(cache, folder);
  WriteHostFile(temp / "SAME.TXT", "2");
  cache.Added(folder.get(), "SAME.TXT");
  const auto second = NamesOf(cache, folder);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->FindDos("SAME.TXT"), std::nullopt) << "both names need aliases now";
  EXPECT_EQ(second->size(), 2u);
}

// A run that visits many folders keeps alias books only for folders that were given aliases (and
// a bounded number of others); an alias given stays with its file, also after a name that sorts
// before it came in another program's change while the folder was not cached.
TEST(FolderCache, AliasBooksAreKeptOnlyWhereAliasesWereGivenAndAliasesStay) {
  TempFolder temp;
  FolderCache cache(2);
  MakeHostFolder(temp / "long");
  WriteHostFile(temp / "long/Long Name B.txt", "b");
  const Fd long_folder = OpenFolder(temp / "long");
  const std::optional<std::string> alias = NamesOf(cache, long_folder)->FindHost("Long Name B.txt");
  ASSERT_TRUE(alias && alias->find('~') != std::string::npos);
  for (int i = 0; i < 500; ++i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'f');
    MakeHostFolder(temp / name);
    WriteHostFile(temp / (name + "/a.txt"), "a");
    NamesOf(cache, OpenFolder(temp / name));
  }
  EXPECT_LE(cache.books(), 200u);
  WriteHostFile(temp / "long/Long Name A.txt", "a");
  const auto names = NamesOf(cache, long_folder);
  EXPECT_EQ(names->FindHost("Long Name B.txt"), alias);
  EXPECT_EQ(names->FindDos(*alias), "Long Name B.txt");
  EXPECT_NE(names->FindHost("Long Name A.txt"), alias);
}

TEST(FolderCache, OnlyTheLastFewFoldersAreKept) {
  TempFolder temp;
  FolderCache cache(2);
  std::vector<Fd> folders;
  for (const char* name : {"a", "b", "c"}) {
    MakeHostFolder(temp / name);
    WriteHostFile(temp / (std::string(name) + "/" + name + ".txt"), name);
    folders.push_back(OpenFolder(temp / name));
  }
  const auto a = NamesOf(cache, folders[0]);
  const auto b = NamesOf(cache, folders[1]);
  EXPECT_EQ(NamesOf(cache, folders[0]), a) << "kept";
  NamesOf(cache, folders[2]);
  EXPECT_EQ(NamesOf(cache, folders[0]), a) << "most recently used, kept";
  const auto b_again = NamesOf(cache, folders[1]);
  EXPECT_NE(b_again, b) << "least recently used, dropped";
  ASSERT_NE(b_again->FindDos("B.TXT"), std::nullopt);
  EXPECT_EQ(*b_again->FindDos("B.TXT"), "b.txt");
}

// The DOS layer over a folder of long names that compete for the same aliases; each file holds
// its own host name.
class CachedFolder : public DosTest {
 protected:
  void SetUp() override {
    char name[32];
    for (int i = 0; i < 30; ++i) {
      std::snprintf(name, sizeof name, "long name %02d.txt", i);
      WriteHostFile(folder_ / name, name);
    }
    for (int n = 2; n <= 9; n += 3) {
      const std::string host = "LONGNA~" + std::to_string(n) + ".TXT";
      WriteHostFile(folder_ / host, host);
    }
    WriteHostFile(folder_ / "PLAIN.TXT", "PLAIN.TXT");
  }

  // Every file the layer lists, by DOS name, with what opening it under that name reads.
  static std::map<std::string, std::string> Contents(platform::Dos& dos) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : FindNames(dos, "*.*", 0x20)) {
      int error = 0;
      auto file = dos.OpenFile(name, platform::OpenMode::kRead, error);
      std::string text(64, '\0');
      const int got = file ? file->Read(reinterpret_cast<uint8_t*>(text.data()), 64) : -1;
      contents[name] = got < 0 ? "<cannot open>" : text.substr(0, static_cast<size_t>(got));
    }
    return contents;
  }

  void ExpectAsAFreshInstance() {
    auto fresh = MakeDos();
    EXPECT_EQ(Contents(Dos()), Contents(*fresh));
  }
};

// Every other file keeps the name it was listed under, whatever the deletes free: a freed alias
// leads nowhere.
TEST_F(CachedFolder, DeletesThroughTheLayerMoveNoOtherName) {
  auto& dos = Dos();
  std::map<std::string, std::string> expected = Contents(dos);
  ASSERT_EQ(expected.size(), 34u);
  for (size_t round = 0; round < 12; ++round) {
    auto victim = expected.begin();
    std::advance(victim, static_cast<long>((round * 7) % expected.size()));
    ASSERT_EQ(dos.DeleteFile(victim->first), platform::kDosOk) << victim->first;
    EXPECT_FALSE(HostExists(folder_ / victim->second)) << victim->second;
    EXPECT_EQ(dos.DeleteFile(victim->first), platform::kDosFileNotFound) << victim->first;
    expected.erase(victim);
    EXPECT_EQ(Contents(dos), expected) << "round " << round;
  }
  EXPECT_EQ(Contents(dos).size(), 22u);
}

TEST_F(CachedFolder, RenamesThroughTheLayerAreSeenAtOnceAndMoveNoOtherName) {
  auto& dos = Dos();
  std::map<std::string, std::string> expected = Contents(dos);
  const auto alias = expected.begin();
  ASSERT_NE(alias->first.find('~'), std::string::npos);
  ASSERT_EQ(dos.RenameFile(alias->first, "SHORT.TXT"), platform::kDosOk);
  expected["SHORT.TXT"] = alias->second;
  expected.erase(alias);
  EXPECT_EQ(Contents(dos), expected) << "the old alias leads nowhere";
  // Freeing a short name that the long names' alias searches passed over moves no alias.
  ASSERT_EQ(dos.RenameFile("LONGNA~5.TXT", "FREED.TXT"), platform::kDosOk);
  EXPECT_EQ(ReadHostFile(folder_ / "FREED.TXT"), "LONGNA~5.TXT");
  expected["FREED.TXT"] = "LONGNA~5.TXT";
  expected.erase("LONGNA~5.TXT");
  EXPECT_EQ(Contents(dos), expected);
}

TEST_F(CachedFolder, FilesCreatedOrDeletedOnTheHostAreSeenByTheNextLookup) {
  auto& dos = Dos();
  ASSERT_TRUE(dos.FileExists("PLAIN.TXT"));
  ASSERT_EQ(unlink((folder_ / "PLAIN.TXT").c_str()), 0);
  EXPECT_FALSE(dos.FileExists("PLAIN.TXT"));
  int error = 0;
  auto file = dos.CreateNewFile("PLAIN.TXT", 0, error);
  ASSERT_NE(file, nullptr) << "a name gone from the host is free again";
  file->Close();
  WaitPastFolderTimes(folder_.path());
  WriteHostFile(folder_ / "fresh.txt", "fresh");
  EXPECT_TRUE(dos.FileExists("FRESH.TXT"));
  WaitPastFolderTimes(folder_.path());
  ASSERT_EQ(unlink((folder_ / "fresh.txt").c_str()), 0);
  EXPECT_TRUE(FindNames(dos, "FRESH.*", 0x20).empty());
  ExpectAsAFreshInstance();
}

TEST_F(DosTest, ACachedFolderReplacedByALinkLeadingOutIsNotFollowed) {
  MakeHostFolder(folder_ / "drive");
  MakeHostFolder(folder_ / "drive/SUB");
  MakeHostFolder(folder_ / "outside");
  WriteHostFile(folder_ / "drive/SUB/IN.TXT", "in");
  WriteHostFile(folder_ / "outside/IN.TXT", "secret");
  Map('C', folder_ / "drive");
  auto& dos = Dos();
  ASSERT_TRUE(dos.FileExists("SUB\\IN.TXT"));
  WaitPastFolderTimes(folder_ / "drive");
  ASSERT_EQ(rename((folder_ / "drive/SUB").c_str(), (folder_ / "drive/OLD").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (folder_ / "drive/SUB").c_str()), 0);
  EXPECT_FALSE(dos.FileExists("SUB\\IN.TXT"));
  int error = 0;
  EXPECT_EQ(dos.OpenFile("SUB\\IN.TXT", platform::OpenMode::kRead, error), nullptr);
  EXPECT_EQ(FindNames(dos, "SUB\\*.*", 0x20), std::vector<std::string>{});
  EXPECT_TRUE(dos.FileExists("OLD\\IN.TXT"));
}

}  // namespace
}  // namespace torbel::testing
