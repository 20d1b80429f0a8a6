// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "host/dos/dos_names.h"
#include "host/dos/dos_path.h"
#include "platform/dos.h"

namespace torbel::testing {
namespace {

using host::dos::FcbName;
using host::dos::MatchFcb;
using host::dos::ToFcb;

// The folder entries "." and ".." stand as themselves, as DOS keeps them; other names and
// patterns are matched as protocol::FcbOf and protocol::MatchFcb do it.
TEST(DosWildcards, FolderEntriesStandAsThemselves) {
  struct WildCase {
    const char* pattern;
    const char* name;
    bool match;
  };
  // clang-format off
  const WildCase cases[] = {
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.TXT", "..", false},
      {".", ".", true},
      {"..", "..", true},
      {".", "..", false},
      {"..", ".", false},
  };
  // clang-format on
  for (const WildCase& row : cases) {
    // Both sides go through ToFcb first, so matching works on padded fixed-width fields rather
    // than on the raw text.
    EXPECT_EQ(MatchFcb(ToFcb(row.pattern), ToFcb(row.name)), row.match)
        << row.pattern << " x " << row.name;
  }
  const FcbName dot_dot = ToFcb("..");
  // Eleven characters: two dots and nine spaces. The dots are stored here, whereas in README.TXT
  // below the dot only separates the name padded to eight from the extension.
  EXPECT_EQ(std::string(dot_dot.begin(), dot_dot.end()), "..         ");
  const FcbName plain = ToFcb("readme.txt");
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "README  TXT");
}

struct PathCase {
  const char* text;
  std::vector<std::string> base;
  // -1 when the text names no drive, otherwise the letter counted from zero: C is 2 and D is 3, in
  // either case.
  int drive;
  int result;
  std::vector<std::string> parts;
};

// A leading backslash drops the base, and ".." removes one component but may not climb past the
// root: in A\..\..\X the first ".." cancels A and the second fails. One trailing dot is dropped
// from a name without an extension, so "fresh." gives FRESH, while "A.." and "A.B." are refused.
TEST(DosPaths, ComponentsResolveAgainstTheCurrentDirectory) {
  const PathCase cases[] = {
      {"NOTES", {}, -1, platform::kDosOk, {"NOTES"}},
      {"notes\\work", {"A"}, -1, platform::kDosOk, {"A", "NOTES", "WORK"}},
      {"\\notes/work", {"A"}, -1, platform::kDosOk, {"NOTES", "WORK"}},
      {"D:x.txt", {"A"}, 3, platform::kDosOk, {"A", "X.TXT"}},
      {"d:\\", {"A"}, 3, platform::kDosOk, {}},
      {"C:\\.", {"A"}, 2, platform::kDosOk, {}},
      {"..\\B", {"A"}, -1, platform::kDosOk, {"B"}},
      {"..", {}, -1, platform::kDosPathNotFound, {}},
      {"\\..\\X", {"A"}, -1, platform::kDosPathNotFound, {}},
      {"A\\..\\..\\X", {}, -1, platform::kDosPathNotFound, {}},
      {"TOOLONGNAME", {}, -1, platform::kDosPathNotFound, {}},
      {"A.TEXT", {}, -1, platform::kDosPathNotFound, {}},
      {"A*B", {}, -1, platform::kDosPathNotFound, {}},
      {"A B", {}, -1, platform::kDosPathNotFound, {}},
      {"A\\\\B", {}, -1, platform::kDosPathNotFound, {}},
      {"NOTES\\", {}, -1, platform::kDosOk, {"NOTES"}},
      {"fresh.", {}, -1, platform::kDosOk, {"FRESH"}},
      {"SUB.\\A.", {"X"}, -1, platform::kDosOk, {"X", "SUB", "A"}},
      {"A..", {}, -1, platform::kDosPathNotFound, {}},
      {"A.B.", {}, -1, platform::kDosPathNotFound, {}},
      {".X", {}, -1, platform::kDosPathNotFound, {}},
  };
  for (const PathCase& row : cases) {
    host::dos::PathSpec spec;
    // Splitting succeeds even for rows that end in an error; bad components are left for
    // ResolveParts to refuse.
    ASSERT_TRUE(host::dos::SplitDosPath(row.text, spec)) << row.text;
    EXPECT_EQ(spec.drive, row.drive) << row.text;
    std::vector<std::string> parts;
    EXPECT_EQ(host::dos::ResolveParts(row.base, spec, false, parts), row.result) << row.text;
    // On failure the contents of parts are not checked, so callers should not count on them.
    if (row.result == platform::kDosOk) {
      EXPECT_EQ(parts, row.parts) << row.text;
    }
  }
}

TEST(DosPaths, ColonsOutsideTheDrivePrefixAreRefused) {
  host::dos::PathSpec spec;
  // A: is taken as the drive, which leaves a second colon in the rest; in the next line a digit is
  // no drive letter.
  EXPECT_FALSE(host::dos::SplitDosPath("A:B:C", spec));
  EXPECT_FALSE(host::dos::SplitDosPath("1:X", spec));
}

TEST(DosPaths, WholePathsOverTheDosLimitAreRefused) {
  std::string text;
  for (int i = 0; i < 9; ++i) text += "\\ABCDEFGH";  // 81 characters
  host::dos::PathSpec spec;
  ASSERT_TRUE(host::dos::SplitDosPath(text, spec));
  std::vector<std::string> parts;
  EXPECT_EQ(host::dos::ResolveParts({}, spec, false, parts), platform::kDosPathNotFound);
  // The first 72 characters are eight whole components of the same kind, so their success shows
  // that length, not form, caused the refusal above.
  ASSERT_TRUE(host::dos::SplitDosPath(text.substr(0, 72), spec));
  EXPECT_EQ(host::dos::ResolveParts({}, spec, false, parts), platform::kDosOk);
}

TEST(DosPaths, OnlyTheLastComponentMayHoldWildcards) {
  host::dos::PathSpec spec;
  std::vector<std::string> parts;
  ASSERT_TRUE(host::dos::SplitDosPath("NOTES\\*.TXT", spec));
  // The true argument admits wildcards; the table above passes false and has A*B refused. Even
  // with true, the N* below fails because it stands where a folder belongs.
  EXPECT_EQ(host::dos::ResolveParts({}, spec, true, parts), platform::kDosOk);
  ASSERT_TRUE(host::dos::SplitDosPath("N*\\A.TXT", spec));
  EXPECT_EQ(host::dos::ResolveParts({}, spec, true, parts), platform::kDosPathNotFound);
}

}  // namespace
}  // namespace torbel::testing
