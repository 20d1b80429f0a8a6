// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/dos_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace torbel::protocol {
namespace {

struct WildCase {
  const char* pattern;
  const char* name;
  bool match;
};

// clang-format off
const WildCase kWildCases[] = {
    {"*.*", "README.TXT", true},
    {"*.*", "README", true},
    {"*.TXT", "README.TXT", true},
    {"*.TXT", "README.DOC", false},
    {"*.TXT", "README", false},
    {"*", "README", true},
    {"*", "README.TXT", false},
    {"README", "README.TXT", false},
    {"README.*", "README", true},
    {"R*.T*", "README.TXT", true},
    {"R*ME.TXT", "RXXXXXXX.TXT", true},
    {"?EADME.TXT", "README.TXT", true},
    {"READ??.TXT", "READ.TXT", true},
    {"READ??.TXT", "READMEXY.TXT", false},
    {"*.?", "A.B", true},
    {"*.?", "A.BC", false},
    {"*.?", "A", true},
    {"readme.txt", "README.TXT", true},
    {"LONGNAMES.TXT", "LONGNAME.TXT", true},
    {"A*.", "ABC", true},
    {"A*.", "ABC.D", false},
    {"????????.???", "ABCDEFGH.IJK", true},
    {"???.*", "ABCD.E", false},
    {"NOTES.TXT", "NOTES.TXT", true},
    {"notes.txt", "NOTES.TXT", true},
    {"NOTES.TXT", "NOTES.TX", false},
    {"*.*", "MAKEFILE", true},
    {"*.TXT", "A.TXT", true},
    {"*.TXT", "A.BIN", false},
    {"N?TES.*", "NOTES.DOC", true},
    {"N?TES.*", "NOTES", true},
    {"A*B.TXT", "AXYZ.TXT", true},
};
// clang-format on

TEST(DosWildcards, NameAndExtensionAreMatchedSeparately) {
  for (const WildCase& row : kWildCases) {
    EXPECT_EQ(MatchFcb(FcbOf(row.pattern), FcbOf(row.name)), row.match)
        << row.pattern << " x " << row.name;
  }
}

// The fields are filled as the text stands: a dot starts the extension even at the front, so
// "." and ".." are no names of their own here (the PC's directory search keeps its folder
// entries apart).
TEST(DosWildcards, FieldsAreCutPaddedAndUpperCased) {
  // clang-format off
  const struct {
    const char* text;
    const char* fields;
  } cases[] = {
      {"notes.txt",      "NOTES   TXT"},
      {"LONGNAMES.TEXT", "LONGNAMETEX"},
      {"A*.T*",          "A???????T??"},
      {"*",              "????????   "},
      {"a.b.c",          "A       B.C"},
      {".",              "           "},
      {"..",             "        .  "},
      {"\xE9t\xE9.txt",  "\xE9T\xE9     TXT"},
  };
  // clang-format on
  for (const auto& c : cases) {
    const FcbName fcb = FcbOf(c.text);
    EXPECT_EQ(std::string(fcb.begin(), fcb.end()), c.fields) << c.text;
  }
}

}  // namespace
}  // namespace torbel::protocol
