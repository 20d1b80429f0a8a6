// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/folder_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/dos/dos_names.h"

namespace torbel::testing {
namespace {

using host::dos::AliasBook;
using host::dos::AliasProbe;
using host::dos::AssignDosNames;
using host::dos::FolderNames;
using host::dos::ProbeAliases;
using host::dos::ShortFormOf;

using NameMap = std::map<std::string, std::string>;  // host name -> DOS name

NameMap NamesOf(const FolderNames& names) {
  NameMap map;
  for (size_t i = 0; i < names.size(); ++i) map[std::string(names.HostName(i))] = names.DosName(i);
  return map;
}

// Every entry is found by its DOS name and its host name, and no two entries share a DOS name.
void ExpectConsistent(const FolderNames& names, const std::set<std::string>& hosts) {
  ASSERT_EQ(names.size(), hosts.size());
  std::set<std::string> shown;
  for (const std::string& host : hosts) {
    const auto dos = names.FindHost(host);
    ASSERT_TRUE(dos.has_value()) << host;
    ASSERT_FALSE(dos->empty()) << host;
    EXPECT_TRUE(shown.insert(*dos).second) << *dos;
    EXPECT_EQ(names.FindDos(*dos), host);
  }
}

// The alias numbers of the host name's 1-digit series, in the order they are tried.
std::vector<std::string> FirstSeries(const std::string& host) {
  std::vector<std::string> series;
  ProbeAliases(host, [&series](const std::string& alias) {
    series.push_back(alias);
    return series.size() == 9 ? AliasProbe::kGiveUp : AliasProbe::kSkip;
  });
  return series;
}

// Host names that compete for the same aliases: long names sharing the LONGNA~N.TXT series, short
// host names that look like those aliases, and names differing only in case.
std::vector<std::string> CompetingNames() {
  std::vector<std::string> pool;
  char name[32];
  for (int i = 0; i < 24; ++i) {
    std::snprintf(name, sizeof name, "long name %02d.txt", i);
    pool.push_back(name);
  }
  for (int n = 1; n <= 9; ++n) pool.push_back("LONGNA~" + std::to_string(n) + ".TXT");
  for (const char* other : {"longna~3.txt", "Same.txt", "SAME.TXT", "same.txt", "plain.doc",
                            "PLAIN.DOC", "x", ".hidden", "another long name.txt"}) {
    pool.push_back(other);
  }
  return pool;
}

TEST(FolderNames, AFirstReadingGivesTheNamesOfAFreshAssignment) {
  const std::vector<std::string> pool = CompetingNames();
  const FolderNames names(pool);
  const std::vector<std::string> fresh = AssignDosNames(pool);
  for (size_t i = 0; i < pool.size(); ++i) EXPECT_EQ(names.FindHost(pool[i]), fresh[i]) << pool[i];
}

// Random comings and goings against the rules: an entry keeps the alias it was shown under for
// as long as it is there (it may only go back to its own short name when a name differing in
// case has gone); no alias is ever shown for a second host name; reading the folder again with
// the same book gives exactly the names that the changes in place gave.
TEST(FolderNames, RandomChangesNeverMoveAnAliasToAnotherFile) {
  const std::vector<std::string> pool = CompetingNames();
  std::mt19937 random(20240601);
  auto book = std::make_shared<AliasBook>();
  std::set<std::string> hosts(pool.begin(), pool.begin() + 12);
  auto names =
      std::make_unique<FolderNames>(std::vector<std::string>(hosts.begin(), hosts.end()), book);
  std::map<std::string, std::string> alias_owner;  // every alias shown -> its host name
  NameMap before = NamesOf(*names);
  int in_place = 0;
  int reread = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::string& host = pool[random() % pool.size()];
    const bool present = hosts.count(host) != 0;
    const bool taken = present ? names->Remove(host) : names->Add(host);
    if (present) {
      hosts.erase(host);
    } else {
      hosts.insert(host);
    }
    const std::vector<std::string> listing(hosts.begin(), hosts.end());
    if (taken) {
      ++in_place;
      EXPECT_EQ(NamesOf(FolderNames(listing, book)), NamesOf(*names)) << "reread differs";
    } else {
      ++reread;
      names = std::make_unique<FolderNames>(listing, book);
    }
    ExpectConsistent(*names, hosts);
    const NameMap now = NamesOf(*names);
    for (const auto& [entry, dos] : now) {
      const auto was = before.find(entry);
      if (was != before.end() && was->second != ShortFormOf(entry)) {
        EXPECT_TRUE(dos == was->second || dos == ShortFormOf(entry))
            << entry << " was " << was->second << ", now " << dos;
      }
      if (dos != ShortFormOf(entry)) {
        const auto [owner, fresh] = alias_owner.emplace(dos, entry);
        EXPECT_EQ(owner->second, entry) << dos << " shown for a second file";
      }
    }
    before = now;
    if (::testing::Test::HasFailure()) FAIL() << "after step " << step << " on " << host;
  }
  EXPECT_GT(in_place, 1000);
  EXPECT_GT(reread, 100);
}

TEST(FolderNames, ShortNamesComeAndGoInPlace) {
  FolderNames names({"A.TXT", "b.txt", "long name.txt"});
  const auto alias = names.FindHost("long name.txt");
  EXPECT_TRUE(names.Add("new.dat"));
  EXPECT_TRUE(names.Remove("b.txt"));
  EXPECT_TRUE(names.Add("b.txt"));
  EXPECT_TRUE(names.Remove("A.TXT"));
  ExpectConsistent(names, {"b.txt", "long name.txt", "new.dat"});
  EXPECT_EQ(names.FindHost("b.txt"), "B.TXT");
  EXPECT_EQ(names.FindHost("long name.txt"), alias);
  EXPECT_EQ(names.SameIgnoringCase("NEW.DAT"), std::vector<std::string>{"new.dat"});
  EXPECT_EQ(names.FindDos("A.TXT"), std::nullopt);
}

struct ChangeCase {
  const char* what;
  std::vector<std::string> before;
  bool add;  // else remove
  std::string host;
  bool in_place;
};

// Which changes the names take in place, and which make the folder be read again.
TEST(FolderNames, ChangesInPlaceAndChangesThatNeedAReading) {
  const std::string first = FirstSeries("long name.txt").front();
  // clang-format off
  const ChangeCase cases[] = {
      {"a short name passed over by an alias search", {first, "long name.txt"}, false, first, true},
      {"a short name equal to an alias",              {"long name.txt"}, true, first, true},
      {"a long name whose first alias is taken",      {"long name y.txt"}, true, "long name a.txt", true},
      {"one of two names differing in case",          {"Same.txt", "SAME.TXT"}, false, "Same.txt", false},
      {"a second name differing in case",             {"Same.txt"}, true, "SAME.TXT", false},
      {"a name already there",                        {"a.txt"}, true, "a.txt", false},
      {"a name not there",                            {"a.txt"}, false, "b.txt", false},
  };
  // clang-format on
  for (const ChangeCase& row : cases) {
    auto book = std::make_shared<AliasBook>();
    FolderNames names(row.before, book);
    const NameMap before = NamesOf(names);
    EXPECT_EQ(row.add ? names.Add(row.host) : names.Remove(row.host), row.in_place) << row.what;
    const NameMap after = NamesOf(names);
    for (const auto& [host, dos] : before) {
      if (after.count(host) != 0) {
        EXPECT_EQ(after.at(host), dos) << row.what << ": " << host;
      }
    }
  }
}

// A short host name equal to an alias that another file holds does not take it from that file.
TEST(FolderNames, AShortNameEqualToAHeldAliasGetsAnAliasOfItsOwn) {
  const std::string first = FirstSeries("long name.txt").front();
  auto book = std::make_shared<AliasBook>();
  FolderNames names(std::vector<std::string>{"long name.txt"}, book);
  ASSERT_EQ(names.FindHost("long name.txt"), first);
  ASSERT_TRUE(names.Add(first));
  EXPECT_EQ(names.FindDos(first), "long name.txt");
  const auto own = names.FindHost(first);
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(*own, first);
  EXPECT_EQ(NamesOf(FolderNames(std::vector<std::string>{first, "long name.txt"}, book)), NamesOf(names));
}

TEST(FolderNames, ALaterNameTakesTheNextFreeAliasInPlace) {
  std::vector<std::string> hosts;
  for (int n = 1; n <= 9; ++n) hosts.push_back("LONGNA~" + std::to_string(n) + ".TXT");
  FolderNames names(hosts);
  ASSERT_TRUE(names.Add("long name z.txt"));
  ASSERT_TRUE(names.Add("long name zz.txt"));
  hosts.push_back("long name z.txt");
  hosts.push_back("long name zz.txt");
  ExpectConsistent(names, std::set<std::string>(hosts.begin(), hosts.end()));
  EXPECT_EQ(names.FindHost("long name z.txt")->find('~'), 5u) << "two-digit alias";
}

TEST(FolderNames, ABigFolderIsIndexedAndChangedInPlace) {
  std::vector<std::string> hosts;
  char name[32];
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(name, sizeof name, i % 10 == 0 ? "long file %05d.txt" : "f%07d.txt", i);
    hosts.push_back(name);
  }
  FolderNames names(hosts);
  ASSERT_EQ(names.size(), hosts.size());
  EXPECT_EQ(names.FindDos("F0000001.TXT"), "f0000001.txt");
  for (int i = 0; i < 20000; i += 2) ASSERT_TRUE(names.Remove(hosts[i])) << hosts[i];
  std::set<std::string> left;
  for (int i = 1; i < 20000; i += 2) left.insert(hosts[i]);
  ExpectConsistent(names, left);
}

}  // namespace
}  // namespace torbel::testing
