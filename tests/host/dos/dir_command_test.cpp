// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dir_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <utility>

#include "host/dos/dir_format.h"
#include "platform/dir_layout.h"
#include "protocol/dir_failures.h"
#include "tests/host/dos/dos_fixture.h"

namespace torbel::testing {
namespace {

using platform::DirEntry;

// 22 December 2026 (DOS date) at the given hour and minute.
DirEntry Entry(const char* name, uint8_t attributes, uint32_t size, int hour, int minute) {
  // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below: 46
  // << 9 | 12 << 5 | 22 is 23958. The time holds the hour from bit 11 and the minute from bit 5;
  // the low five bits, for seconds, stay 0.
  DirEntry entry;
  entry.name = name;
  entry.attributes = attributes;
  entry.size = size;
  entry.date = (2026 - 1980) << 9 | 12 << 5 | 22;
  entry.time = static_cast<uint16_t>(hour << 11 | minute << 5);
  return entry;
}

TEST(DirLayout, EntryLinesKeepTheDosColumns) {
  struct Row {
    DirEntry entry;
    const char* line;
  };
  const Row rows[] = {
      {Entry("FOO.TXT", 0x20, 1234, 12, 0), "FOO      TXT         1,234 12-22-26  12:00p"},
      {Entry("COMMAND.COM", 0x20, 54645, 6, 22), "COMMAND  COM        54,645 12-22-26   6:22a"},
      {Entry("README", 0x20, 0, 0, 5), "README                   0 12-22-26  12:05a"},
      {Entry("DOS", 0x10, 0, 23, 59), "DOS          <DIR>         12-22-26  11:59p"},
      {Entry(".", 0x10, 0, 13, 1), ".            <DIR>         12-22-26   1:01p"},
      {Entry("OLD.DIR", 0x10, 0, 9, 9), "OLD      DIR <DIR>         12-22-26   9:09a"},
      {Entry("BIG.DAT", 0x20, 4294967295u, 9, 9), "BIG      DAT 4,294,967,295 12-22-26   9:09a"},
  };
  // The rows take the turns of the 12-hour clock: 12:00 is 12:00p, 0:05 is 12:05a and 13:01 is
  // 1:01p. 4294967295 is the largest 32-bit size and fills its column with 13 characters. The name
  // "." stays whole instead of being split at its dot.
  for (const Row& row : rows) EXPECT_EQ(host::dos::EntryLine(row.entry), row.line);
}

// The D command finds names and extensions again by the shared column layout.
TEST(DirLayout, TheSharedColumnsHoldNameBlankAndExtension) {
  const std::pair<const char*, std::pair<const char*, const char*>> rows[] = {
      {"NOTEBOOK.TXT", {"NOTEBOOK", "TXT"}},
      {"A.B", {"A       ", "B  "}},
      {"README", {"README  ", "   "}},
  };
  for (const auto& [name, parts] : rows) {
    const std::string line = host::dos::EntryLine(Entry(name, 0x20, 7, 10, 20));
    // The length has to be checked first, since substr throws when its start lies beyond the end
    // of the line.
    ASSERT_GT(line.size(), platform::kDirEntryEnd) << name;
    EXPECT_EQ(line.substr(0, platform::kDirNameColumns), parts.first) << name;
    EXPECT_EQ(line[platform::kDirNameColumns], ' ') << name;
    EXPECT_EQ(line.substr(platform::kDirExtensionStart, platform::kDirExtensionColumns),
              parts.second)
        << name;
  }
}

TEST(DirLayout, FootersAndWideLines) {
  EXPECT_EQ(host::dos::FooterLines(3, 1234, 12345678),
            (std::vector<std::string>{"        3 file(s)          1,234 bytes",
                                      "                    12,345,678 bytes free"}));
  std::vector<DirEntry> entries;
  for (const char* name : {"A.TXT", "SUB", "C", "DDDDDDDD.EEE", "E", "F.G"}) {
    // Comparing with a std::string compares the text; two const char pointers would compare
    // addresses.
    entries.push_back(Entry(name, name == std::string("SUB") ? 0x10 : 0x20, 1, 1, 1));
  }
  // Five names fit on a line, so the sixth starts a new one. Each name but the last is padded to
  // 16 columns, brackets included: "[SUB]" gets 11 blanks.
  EXPECT_EQ(host::dos::WideLines(entries),
            (std::vector<std::string>{
                "A.TXT           [SUB]           C               DDDDDDDD.EEE    E", "F.G"}));
  EXPECT_EQ(host::dos::Thousands(0), "0");
  EXPECT_EQ(host::dos::Thousands(999), "999");
  EXPECT_EQ(host::dos::Thousands(1000), "1,000");
}

TEST(DirCommandLine, VerbArgumentsAndSwitches) {
  // The verb ends at a blank or a slash and is put in upper case. The arguments begin with the
  // character that ended it and keep their case, so "DIR " leaves " " and "dir/w" leaves "/w".
  host::dos::CommandLine line = host::dos::ParseCommandLine("DIR ");
  EXPECT_EQ(line.verb, "DIR");
  EXPECT_EQ(line.arguments, " ");
  line = host::dos::ParseCommandLine("dir/w *.txt > OUT");
  EXPECT_EQ(line.verb, "DIR");
  EXPECT_EQ(line.arguments, "/w *.txt > OUT") << "the output is never redirected";
  EXPECT_EQ(host::dos::ParseCommandLine("  ").verb, "");
  host::dos::DirOptions options;
  // A switch may follow a name or another switch without a blank, and its letter may be in lower
  // case. "/a:-d" lifts the default filter and then excludes directories, whose attribute is 0x10.
  ASSERT_TRUE(host::dos::ParseDirOptions("/W C:\\NOTES/B /a:-d/L", options));
  EXPECT_TRUE(options.wide);
  EXPECT_TRUE(options.bare);
  EXPECT_TRUE(options.lower);
  EXPECT_TRUE(options.all);
  EXPECT_EQ(options.excluded, 0x10);
  EXPECT_EQ(options.specs, (std::vector<std::string>{"C:\\NOTES"}));
  EXPECT_FALSE(host::dos::ParseDirOptions("/S", options));
  EXPECT_EQ(options.bad_switch, "/S");
}

class DirCommand : public DosTest {
 protected:
  // The names cover a plain DOS name, one in lower case, a dot file that counts as hidden, and a
  // folder. All writing comes before the stamping, because creating notes/A.TXT would change the
  // modification time of notes again.
  void SetUp() override {
    WriteHostFile(folder_ / "FOO.TXT", std::string(1234, 'f'));
    WriteHostFile(folder_ / "readme", "12345");
    WriteHostFile(folder_ / ".secret", "s");
    MakeHostFolder(folder_ / "notes");
    WriteHostFile(folder_ / "notes/A.TXT", "a");
    for (const char* name : {"FOO.TXT", "readme", ".secret", "notes", "notes/A.TXT"}) {
      Stamp(name);
    }
  }
  // Sets access and modification time to 22 December 2026, 15:07 local time, which listings show
  // as 12-22-26 3:07p. tm_year counts from 1900 and tm_mon from 0, so 11 is December; tm_isdst of
  // -1 lets mktime work out daylight saving time.
  void Stamp(const std::string& name) {
    struct tm local {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 22;
    local.tm_hour = 15;
    local.tm_min = 7;
    local.tm_isdst = -1;
    const struct timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder_ / name).c_str(), times, 0), 0);
  }
  // The listing's lines, CR LF checked and removed.
  std::vector<std::string> Run(const std::string& arguments, int status = 0) {
    // The text put in beforehand shows that RunCommand replaces its output argument: if it
    // appended, the first line would no longer be the expected one.
    std::string text = "left over";
    EXPECT_EQ(Dos().RunCommand("DIR " + arguments, text), status);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    // The loop leaves start just behind the last CR LF, so text without a line end after it makes
    // the two differ.
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
  }
};

TEST_F(DirCommand, ListsTheCurrentDirectoryInTheDosLayout) {
  const std::vector<std::string> lines = Run("");
  // Five header lines, three entries and two footer lines. The size is asserted because the checks
  // below index into the list.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Volume in drive C has no label");
  EXPECT_TRUE(lines[2].starts_with(" Volume Serial Number is ")) << lines[2];
  EXPECT_EQ(lines[3], " Directory of C:\\");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "FOO      TXT         1,234 12-22-26   3:07p");
  EXPECT_EQ(lines[6], "NOTES        <DIR>         12-22-26   3:07p");
  EXPECT_EQ(lines[7], "README                   5 12-22-26   3:07p");
  // The folder counts among the 3 files but adds no bytes: 1234 + 5 = 1239. The hidden .secret is
  // in neither number.
  EXPECT_EQ(lines[8], "        3 file(s)          1,239 bytes");
  EXPECT_TRUE(lines[9].ends_with(" bytes free")) << lines[9];
  EXPECT_EQ(lines[9].find_first_not_of(' ') > 0, true);
}

TEST_F(DirCommand, HonoursDirectoriesPatternsAndDrives) {
  std::vector<std::string> lines = Run("NOTES");
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[3], " Directory of C:\\NOTES");
  EXPECT_TRUE(lines[5].starts_with(".            <DIR>")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("..           <DIR>")) << lines[6];
  EXPECT_TRUE(lines[7].starts_with("A        TXT             1")) << lines[7];
  lines = Run("C:\\NOTES\\*.TXT");
  // The pattern leaves out "." and "..", so a single entry stands between the five header lines
  // and the two footer lines.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], " Directory of C:\\NOTES");
  // A name without an extension matches files with any extension, so FOO finds FOO.TXT.
  lines = Run("FOO");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(lines[5].starts_with("FOO      TXT")) << lines[5];
  EXPECT_EQ(lines[6], "        1 file(s)          1,234 bytes");
  // With NOTES as the current directory, "C:\" must still list the root.
  ASSERT_EQ(Dos().ChangeDirectory("NOTES"), platform::kDosOk);
  lines = Run("C:\\");
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[3], " Directory of C:\\");
}

// The output is always caught in memory: redirections and pipes in the arguments are parts of
// names that no DOS name can hold, so DIR finds nothing, and no file is opened or created.
TEST_F(DirCommand, RedirectionsInTheArgumentsFindNothingAndTouchNoFile) {
  // The file exists beforehand, so a redirection that was carried out would show as changed
  // contents.
  WriteHostFile(folder_ / "NOTES.TXT", "the user's notes");
  struct Case {
    const char* arguments;
    const char* last_line;
    int status;
  };
  // A blank makes the difference: "FOO>>NOTES.TXT" is one name that matches nothing and keeps
  // status 0, while "*.* >NEW.TXT" is two names, and the second is refused with status 1. In ">
  // NOTES.TXT" the lone ">" is the first name, so NOTES.TXT is the one too many.
  const Case cases[] = {
      {">NOTES.TXT", "File not found", 0},
      {">>NOTES.TXT", "File not found", 0},
      {"<NOTES.TXT", "File not found", 0},
      {"|NOTES.TXT", "File not found", 0},
      {"FOO>>NOTES.TXT", "File not found", 0},
      {"*.* >NEW.TXT", "Too many parameters - >NEW.TXT", 1},
      {"> NOTES.TXT", "Too many parameters - NOTES.TXT", 1},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = Run(c.arguments, c.status);
    ASSERT_FALSE(lines.empty()) << c.arguments;
    EXPECT_EQ(lines.back(), c.last_line) << c.arguments;
    for (const std::string& line : lines) {
      // This matters for "*.* >NEW.TXT", whose first name would match FOO.TXT: the surplus name
      // has to stop the command before entries are listed.
      EXPECT_EQ(line.find("FOO      TXT"), std::string::npos) << c.arguments;
    }
  }
  EXPECT_EQ(ReadHostFile(folder_ / "NOTES.TXT"), "the user's notes");
  EXPECT_FALSE(HostExists(folder_ / "NEW.TXT"));
  EXPECT_FALSE(HostExists(folder_ / "NOTES.TXT "));
}

TEST_F(DirCommand, NothingMatchingPrintsFileNotFound) {
  const std::vector<std::string> lines = Run("*.XYZ");
  // The header is printed before the search comes up empty, so the message is the sixth line; the
  // bare form has no header and gives the message alone.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], protocol::kDirFileNotFound);
  EXPECT_EQ(Run("/B NOSUCH.*"), (std::vector<std::string>{"File not found"}));
}

// The last line names why nothing was listed; torbel-client reads it from the end of D.
TEST_F(DirCommand, AnUndefinedDriveIsNamedInTheOnlyLine) {
  // Unlike a pattern without a match, an undefined drive gives status 1 and no header.
  EXPECT_EQ(Run("Z:", 1), (std::vector<std::string>{protocol::kDirNoSuchDrive}));
  EXPECT_EQ(Run("Z:\\NOTES", 1), (std::vector<std::string>{protocol::kDirNoSuchDrive}));
}

TEST_F(DirCommand, WideAndBareForms) {
  std::vector<std::string> lines = Run("/W");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], "FOO.TXT         [NOTES]         README");
  EXPECT_EQ(lines[6], "        3 file(s)          1,239 bytes");
  EXPECT_EQ(Run("/B"), (std::vector<std::string>{"FOO.TXT", "NOTES", "README"}));
  EXPECT_EQ(Run("/B /L"), (std::vector<std::string>{"foo.txt", "notes", "readme"}));
}

TEST_F(DirCommand, HiddenEntriesOnlyWithASwitch) {
  std::vector<std::string> lines = Run("/B /A");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "FOO.TXT");
  // Only the start of the short name made for .secret is checked, as the rest of it is generated.
  EXPECT_TRUE(lines[3].starts_with("SECRET~")) << lines[3];
  EXPECT_EQ(Run("/B /A:D"), (std::vector<std::string>{"NOTES"}));
}

TEST_F(DirCommand, OtherCommandsAndBadSwitchesAreReported) {
  std::string output;
  // Run puts "DIR " before its arguments, so another verb has to go to RunCommand directly.
  EXPECT_NE(Dos().RunCommand("FORMAT C:", output), 0);
  EXPECT_EQ(output, "Bad command or file name\r\n");
  EXPECT_EQ(Run("/Q", 1), (std::vector<std::string>{"Invalid switch - /Q"}));
}

}  // namespace
}  // namespace torbel::testing
