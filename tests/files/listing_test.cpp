// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/files.h"
#include "files/listing_entry.h"
#include "tests/files/files_fixture.h"

namespace torbel::files {
namespace {

namespace fs = std::filesystem;

constexpr char kXoff = 0x13;
constexpr char kXon = 0x11;
constexpr char kCtrlZ = 0x1A;
// Added to NowNs(), so it counts on the fake clock; a pause in these tests takes no real time.
constexpr uint64_t kLater = 50 * fake::kMs;

// Joining moves blanks and drops none: FOO, six blanks, TXT becomes FOO.TXT with five of the
// blanks after it, the sixth having given way to the dot. Size, date and time therefore stay in
// their columns.
struct EntryCase {
  const char* what;
  const char* line;    // as read from the DIR output, line feed included
  const char* result;  // as written back; the same as `line` for lines that are not entries
};

// Columns: name 1-8, blank, extension 10-12, then size or <DIR>, date and time.
// clang-format off
const EntryCase kEntryCases[] = {
    {"short name", "FOO      TXT      1234 01-02-95  10:20a\n", "FOO.TXT           1234 01-02-95  10:20a\n"},
    {"8-character name", "NOTEBOOK TXT        12 01-02-95  10:20a\n", "NOTEBOOK.TXT        12 01-02-95  10:20a\n"},
    {"one-letter name", "A        B         7 01-02-95  10:20a\n", "A.B                7 01-02-95  10:20a\n"},
    {"no extension", "README           300 01-02-95  10:20a\n", "README           300 01-02-95  10:20a\n"},
    {"directory", "WORK         <DIR>     01-02-95  10:20a\n", "WORK         <DIR>     01-02-95  10:20a\n"},
    {"directory with extension", "OLD      DIR  <DIR>     01-02-95  10:20a\n", "OLD.DIR       <DIR>     01-02-95  10:20a\n"},
    {"dot", ".            <DIR>     01-02-95  10:20a\n", ".            <DIR>     01-02-95  10:20a\n"},
    {"dot dot", "..           <DIR>     01-02-95  10:20a\n", "..           <DIR>     01-02-95  10:20a\n"},
    {"ends after the extension", "FOO      TXT\n", "FOO.TXT     \n"},
    {"8-character name ends after the extension", "NOTEBOOK TXT\n", "NOTEBOOK.TXT\n"},
    {"volume line", " Volume in drive C is TORBEL\n", " Volume in drive C is TORBEL\n"},
    {"blank-led line that looks like an entry", " OO      TXT      1234\n", " OO      TXT      1234\n"},
    {"too short", "FOO      TX\n", "FOO      TX\n"},
    {"no blank in column 9", "Directory of C:\\\n", "Directory of C:\\\n"},
    {"empty line", "\n", "\n"},
};
// clang-format on

TEST(ListingEntryTest, EntryLinesAreJoinedAndOthersLeftAlone) {
  for (const EntryCase& c : kEntryCases) {
    std::string line = c.line;
    // The predicate decides alone: a line it rejects reaches the comparison untouched, which is
    // why such rows carry the same text twice.
    if (IsListingEntry(line)) ReformatEntry(line);
    EXPECT_EQ(line, c.result) << c.what;
    // Checks the table as well as the code: a row whose result was typed with a blank too many
    // would match a wrong join, but not the length of its own input.
    EXPECT_EQ(line.size(), std::string(c.line).size()) << c.what;
  }
}

// Tests that call DirWrites get a fixed text as DIR's output; tests that do not call it list what
// is really in the drive folder.
class ListingTest : public FilesTest {
 protected:
  // What DIR appends to the temporary file, lines ended by CR LF.
  void DirWrites(const std::string& text) { dos.dir_output = text; }

  // The DIR output used by the stream tests and what the device receives of it.
  static constexpr char kDirText[] =
      " Volume in drive C has no label\r\n"
      "FOO      TXT      1234 01-02-95  10:20a\r\n"
      "WORK         <DIR>     01-02-95  10:20a\r\n"
      "        2 file(s)       1234 bytes\r\n";
  // Only the FOO line differs from kDirText, since WORK has no extension to join. The tests that
  // stop after 10 or 20 bytes stop inside the volume line, which is the same in both texts.
  static constexpr char kListed[] =
      " Volume in drive C has no label\r\n"
      "FOO.TXT           1234 01-02-95  10:20a\r\n"
      "WORK         <DIR>     01-02-95  10:20a\r\n"
      "        2 file(s)       1234 bytes\r\n";
};

TEST_F(ListingTest, TheListingIsReformattedSentAndEndedByCtrlZ) {
  DirWrites(kDirText);
  context.options.Verbose = 1;
  ListDirectory(context, "*.*");
  // The whole stream is compared, so this also shows that a success sends no reply after the
  // Ctrl-Z and that the verbose line stays on the console.
  EXPECT_EQ(Sent(), std::string(kListed) + kCtrlZ);
  EXPECT_EQ(Console(), "Directory of *.*\n");
  EXPECT_EQ(TonesOf(1000), 1u);
  EXPECT_FALSE(Exists("TORBEL.$$$"));
}

TEST_F(ListingTest, AListingTheDeviceStopsReadingIsGivenUpAndTheReplyFails) {
  DirWrites(kDirText);
  // The device takes ten bytes and then no more, with no XOFF to announce a pause.
  fake.serial.stuck_after = 10;
  ListDirectory(context, "*.*");
  // The end mark comes before the failure reply, so the device can tell the '&' from listing text.
  // The rest of the listing is dropped.
  EXPECT_EQ(Sent(), std::string(kListed).substr(0, 10) + kCtrlZ + "&");
}

TEST_F(ListingTest, TheCommandLineCarriesTheArgumentAndIsShownInLoopback) {
  context.options.Loopback = 1;
  ListDirectory(context, "");
  ListDirectory(context, "\\WORK /W");
  ASSERT_EQ(dos.commands_run.size(), 2u);
  // An empty argument still leaves the blank after DIR, because the argument is simply appended to
  // "DIR ".
  EXPECT_EQ(dos.commands_run[0], "DIR ");
  EXPECT_EQ(dos.commands_run[1], "DIR \\WORK /W");
  // The quotes in the message make that trailing blank visible.
  EXPECT_NE(Console().find("Executing: 'DIR '\n"), std::string::npos);
}

TEST_F(ListingTest, WithoutACommandInterpreterTheDeviceGetsQuestionMarkThenCtrlZ) {
  // A COMSPEC that is set but empty and one that is not set at all must give the same answer.
  for (std::optional<std::string> comspec :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    dos.comspec = comspec;
    fake.serial.sent.clear();
    // There is output to be had in both rounds, so a DIR that ran in spite of the missing
    // interpreter would show up in what is sent.
    DirWrites(kDirText);
    ListDirectory(context, "");
    EXPECT_EQ(Sent(), "?\x1A");
    EXPECT_TRUE(dos.commands_run.empty());
    EXPECT_FALSE(Exists("TORBEL.$$$"));
  }
}

TEST_F(ListingTest, XoffThenXonGoesOnWithTheNextByte) {
  DirWrites(kDirText);
  fake.serial.on_transmit = [this](uint8_t) {
    // The count of sent bytes passes 20 once, so the XOFF is injected a single time.
    if (fake.serial.sent.size() != 20) return;
    // The 'z' comes during the pause: a byte that is neither XON nor Ctrl-Z must not resume the
    // listing or abandon it.
    fake.serial.Arrive(std::string("\x13z", 2));
    fake.serial.ArriveAt(fake.clock.NowNs() + kLater, std::string(1, kXon));
  };
  ListDirectory(context, "");
  EXPECT_EQ(Sent(), std::string(kListed) + kCtrlZ);
  // Index 19 is the 20th byte, the last one before the pause. The 21st may not leave until the XON
  // has come, 50 ms later.
  EXPECT_GE(fake.serial.sent_at[20], fake.serial.sent_at[19] + kLater);
  EXPECT_EQ(fake.clock.empty_waits, 0u);
}

// Abandoning a listing: the device gets the bytes sent so far and 0x1A; the file is deleted.
struct AbandonCase {
  const char* what;
  std::string device;  // sent by the device a little after the XOFF
  std::string keys;    // typed at the PC a little after the XOFF
  // Bytes from the device that the abandoned listing must leave unread. The Ctrl-Z that ends a
  // pause is used up, while the Q of the last row stays for whoever reads next.
  uint16_t left_in_ring;
};

// clang-format off
const AbandonCase kAbandonCases[] = {
    {"Ctrl-Z from the device", std::string(1, kCtrlZ), "", 0},
    {"ESC at the keyboard", "", "\x1B", 0},
    {"Ctrl-E typed, then a device byte", "Q", "\x05", 1},
};
// clang-format on

TEST_F(ListingTest, APauseIsAbandonedByCtrlZEscOrCtrlE) {
  for (const AbandonCase& c : kAbandonCases) {
    fake.serial.sent.clear();
    DirWrites(kDirText);
    fake.serial.on_transmit = [this, &c](uint8_t) {
      if (fake.serial.sent.size() != 10) return;
      fake.serial.Arrive(std::string(1, kXoff));
      if (!c.keys.empty()) fake.console.TypeAt(fake.clock.NowNs() + kLater, c.keys);
      // Twice the delay of the keys, so in the row that has both the Ctrl-E is typed 50 ms before
      // the Q arrives.
      if (!c.device.empty()) fake.serial.ArriveAt(fake.clock.NowNs() + 2 * kLater, c.device);
    };
    ListDirectory(context, "");
    // The callback refers to this round's row, so it is taken out before the row goes out of
    // scope.
    fake.serial.on_transmit = nullptr;
    // No '&' follows: abandoning a pause is not reported as a failure, unlike a device that stops
    // reading.
    EXPECT_EQ(Sent(), std::string(kListed, 10) + kCtrlZ) << c.what;
    EXPECT_FALSE(Exists("TORBEL.$$$")) << c.what;
    EXPECT_EQ(context.link.RingCount(), c.left_in_ring) << c.what;
    if (c.left_in_ring != 0) {
      EXPECT_EQ(context.link.RingTake(), 'Q');
    }
  }
}

// The listing is built in memory: no file of a drive is created, written, renamed or deleted,
// so D lists a full drive, a write-protected current drive, and a user's own TORBEL.$$$ as it is.
TEST_F(ListingTest, TheListingTouchesNoFileInADrive) {
  Put("FOO.TXT", "abc");
  Put("TORBEL.$$$", "the user's own file");
  // With these calls set to fail as on a full disk, a listing that went through a temporary file
  // would end in a failure reply.
  for (torbel::testing::DosCall call :
       {torbel::testing::DosCall::kCreateNewFile, torbel::testing::DosCall::kFileWrite,
        torbel::testing::DosCall::kFileSetLength}) {
    dos.Fail(call, ENOSPC, -1);
  }
  ListDirectory(context, "");
  // The line feed before the name and the blank after it make sure that this is a whole joined
  // entry at the start of a line.
  EXPECT_NE(Sent().find("\r\nFOO.TXT "), std::string::npos) << Sent();
  EXPECT_NE(Sent().find("\r\nTORBEL.$$$ "), std::string::npos) << Sent();
  EXPECT_EQ(Sent().back(), kCtrlZ) << "and no failure reply after it";
  EXPECT_EQ(Get("TORBEL.$$$"), "the user's own file");
  using torbel::testing::DosCall;
  // Counting the calls also catches an attempt whose failure was quietly ignored.
  for (DosCall call :
       {DosCall::kCreateNewFile, DosCall::kDeleteFile, DosCall::kRenameFile, DosCall::kFileWrite}) {
    EXPECT_EQ(dos.Calls(call), 0) << static_cast<int>(call);
  }
}

TEST_F(ListingTest, AWriteProtectedCurrentDriveIsListed) {
  // Written through the host path, because the DOS layer refuses to write to W:.
  std::ofstream(drives.w / "PROT.TXT") << "p";
  ChangeDirectory(context, "W:");
  // Drops whatever the change of drive sent, so that the checks below see the listing alone.
  fake.serial.sent.clear();
  ListDirectory(context, "");
  EXPECT_NE(Sent().find(" Directory of W:\\\r\n"), std::string::npos) << Sent();
  EXPECT_NE(Sent().find("\r\nPROT.TXT "), std::string::npos) << Sent();
  EXPECT_EQ(Sent().back(), kCtrlZ) << "no '!' after the stream";
  // Counts the entries of the folder: PROT.TXT is still the only one.
  EXPECT_EQ(std::distance(fs::directory_iterator(drives.w), fs::directory_iterator()), 1);
}

// Only the server catches DIR's output: a redirection or pipe in the device's argument opens,
// creates and truncates nothing; DIR finds nothing for it.
TEST_F(ListingTest, TheDeviceCannotRedirectTheListing) {
  Put("NOTES.TXT", "the user's notes");
  for (const char* argument :
       {">NOTES.TXT", ">>NOTES.TXT", "<NOTES.TXT", "|NOTES.TXT", "*.* >NEW.TXT", ">NUL"}) {
    fake.serial.sent.clear();
    ListDirectory(context, argument);
    // NOTES with its extension fills twelve columns, so a joined entry is NOTES.TXT and three
    // blanks. Searching with the blanks finds an entry, not a mere mention of the name.
    EXPECT_EQ(Sent().find("NOTES.TXT   "), std::string::npos) << argument << Sent();
    // Two answers are accepted: a line that begins with "File not", or output that begins with
    // "Too many".
    EXPECT_TRUE(Sent().find("\r\nFile not") != std::string::npos || Sent().starts_with("Too many"))
        << argument << Sent();
  }
  EXPECT_EQ(Get("NOTES.TXT"), "the user's notes");
  EXPECT_FALSE(Exists("NEW.TXT"));
  // One entry means that no argument left a file behind under any name, NUL included.
  EXPECT_EQ(std::distance(fs::directory_iterator(drives.c), fs::directory_iterator()), 1);
}

TEST_F(ListingTest, TheBuiltInDirListsTheFolderWithJoinedNames) {
  Put("FOO.TXT", "abc");
  Put("NOTEBOOK.DOC", "1234567");
  PutDirectory("WORK");
  ListDirectory(context, "");
  ASSERT_FALSE(Sent().empty());
  EXPECT_EQ(Sent().back(), kCtrlZ);
  EXPECT_NE(Sent().find("\r\nFOO.TXT "), std::string::npos) << Sent();
  // An eight-character name has no blanks to move: the single blank of column 9 becomes the dot.
  EXPECT_NE(Sent().find("\r\nNOTEBOOK.DOC "), std::string::npos) << Sent();
  EXPECT_NE(Sent().find("\r\nWORK "), std::string::npos) << Sent();
  EXPECT_EQ(Sent().find("$$$"), std::string::npos) << "the hidden temporary file is not listed";
  EXPECT_FALSE(Exists("TORBEL.$$$"));
}

TEST_F(ListingTest, ALongListingChirpsAboutOnceASecond) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "FOO      TXT      1234 01-02-95  10:20a\r\n";
  DirWrites(text);  // 20500 bytes: about 11.7 seconds at 19200 baud
  context.options.Chirps = 1;
  ListDirectory(context, "");
  // Joining keeps the length of each line, so the total is the 20500 bytes of text and one Ctrl-Z.
  EXPECT_EQ(Sent().size(), text.size() + 1);
  // About 11.7 seconds at one chirp a second gives 11 or so; the bounds leave one either way.
  EXPECT_GE(TonesOf(1500), 10u);
  EXPECT_LE(TonesOf(1500), 12u);
}

}  // namespace
}  // namespace torbel::files
