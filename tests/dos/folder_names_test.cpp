// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/folder_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/dos/dos_names.h"

namespace torbel::testing {
namespace {

using host::dos::AliasProbe;
using host::dos::AssignDosNames;
using host::dos::FolderNames;
using host::dos::ProbeAliases;

// The names must be exactly the ones a fresh assignment gives the same host names.
void ExpectFresh(const FolderNames& names, const std::set<std::string>& hosts) {
  const std::vector<std::string> list(hosts.begin(), hosts.end());
  const std::vector<std::string> fresh = AssignDosNames(list);
  ASSERT_EQ(names.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string* dos = names.FindHost(list[i]);
    ASSERT_NE(dos, nullptr) << list[i];
    EXPECT_EQ(*dos, fresh[i]) << list[i];
    const std::string* host = names.FindDos(fresh[i]);
    ASSERT_NE(host, nullptr) << fresh[i];
    EXPECT_EQ(*host, list[i]);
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

TEST(FolderNames, RandomChangesAlwaysMatchAFreshAssignment) {
  const std::vector<std::string> pool = CompetingNames();
  std::mt19937 random(20240601);
  std::set<std::string> hosts(pool.begin(), pool.begin() + 12);
  auto names = std::make_unique<FolderNames>(std::vector<std::string>(hosts.begin(), hosts.end()));
  int in_place = 0;
  int rebuilt = 0;
  for (int step = 0; step < 3000; ++step) {
    const std::string& host = pool[random() % pool.size()];
    const bool present = hosts.count(host) != 0;
    const bool taken = present ? names->Remove(host) : names->Add(host);
    if (present) {
      hosts.erase(host);
    } else {
      hosts.insert(host);
    }
    if (taken) {
      ++in_place;
    } else {
      ++rebuilt;
      names = std::make_unique<FolderNames>(std::vector<std::string>(hosts.begin(), hosts.end()));
    }
    ExpectFresh(*names, hosts);
    if (::testing::Test::HasFailure()) FAIL() << "after step " << step << " on " << host;
  }
  EXPECT_GT(in_place, 1000);
  EXPECT_GT(rebuilt, 100);
}

TEST(FolderNames, ShortNamesComeAndGoInPlace) {
  FolderNames names({"A.TXT", "b.txt", "long name.txt"});
  EXPECT_TRUE(names.Add("new.dat"));
  EXPECT_TRUE(names.Remove("b.txt"));
  EXPECT_TRUE(names.Add("b.txt"));
  EXPECT_TRUE(names.Remove("A.TXT"));
  ExpectFresh(names, {"b.txt", "long name.txt", "new.dat"});
  EXPECT_EQ(names.SameIgnoringCase("NEW.DAT"), std::vector<std::string>{"new.dat"});
  EXPECT_EQ(names.FindDos("A.TXT"), nullptr);
}

struct RefusedCase {
  const char* what;
  std::vector<std::string> before;
  bool add;  // else remove
  std::string host;
};

// Changes that would move another entry's DOS name, or that do not fit the folder.
TEST(FolderNames, ChangesThatMoveAnotherNameAreRefusedUnchanged) {
  const std::vector<std::string> series = FirstSeries("long name.txt");
  // Short names hold the 1-digit series but for the first try of "long name y.txt", which sits
  // there and which "long name a.txt", coming first, would take.
  const std::string y_alias = FirstSeries("long name y.txt").front();
  std::vector<std::string> full_for_y;
  for (int n = 1; n <= 9; ++n) {
    const std::string alias = "LONGNA~" + std::to_string(n) + ".TXT";
    if (alias != y_alias) full_for_y.push_back(alias);
  }
  full_for_y.push_back("long name y.txt");
  const RefusedCase cases[] = {
      {"a short name passed over by an alias search",
       {series.front(), "long name.txt"},
       false,
       series.front()},
      {"one of two names differing in case", {"Same.txt", "SAME.TXT"}, false, "Same.txt"},
      {"a short name equal to an alias", {"long name.txt"}, true, series.front()},
      {"a second name differing in case", {"Same.txt"}, true, "SAME.TXT"},
      {"an earlier name taking a later one's alias", full_for_y, true, "long name a.txt"},
      {"a name already there", {"a.txt"}, true, "a.txt"},
      {"a name not there", {"a.txt"}, false, "b.txt"},
  };
  for (const RefusedCase& row : cases) {
    FolderNames names(row.before);
    EXPECT_FALSE(row.add ? names.Add(row.host) : names.Remove(row.host)) << row.what;
    ExpectFresh(names, std::set<std::string>(row.before.begin(), row.before.end()));
  }
  std::vector<std::string> with_a = full_for_y;
  with_a.push_back("long name a.txt");
  EXPECT_EQ(AssignDosNames(with_a).back(), y_alias);
}

TEST(FolderNames, ALaterNameTakesTheNextFreeAliasInPlace) {
  std::vector<std::string> hosts;
  for (int n = 1; n <= 9; ++n) hosts.push_back("LONGNA~" + std::to_string(n) + ".TXT");
  FolderNames names(hosts);
  ASSERT_TRUE(names.Add("long name z.txt"));
  ASSERT_TRUE(names.Add("long name zz.txt"));
  hosts.push_back("long name z.txt");
  hosts.push_back("long name zz.txt");
  ExpectFresh(names, std::set<std::string>(hosts.begin(), hosts.end()));
  EXPECT_EQ(names.FindHost("long name z.txt")->find('~'), 5u) << "two-digit alias";
}

}  // namespace
}  // namespace torbel::testing
