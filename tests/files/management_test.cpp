// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "files/files.h"
#include "tests/files/files_fixture.h"

namespace torbel::files {
namespace {

namespace fs = std::filesystem;

using ManagementTest = FilesTest;

// Every row starts with C:\NOTES\WORK and A:\SUB present, C: selected and `start` current.
struct ChangeCase {
  // The texts are compared whole, so an empty `sent` or `console` demands that nothing at all
  // comes out there.
  const char* name;
  const char* start;  // the directory made current first; "": the root of C:
  bool verbose;
  const char* argument;
  const char* sent;
  const char* console;
  const char* current;  // afterwards
};

// clang-format off
const ChangeCase kChangeCases[] = {
    {"WithoutArgumentAtTheRootSendsDriveColonBackslash", "", false, "", "C:\\", "", "C:\\"},
    {"WithoutArgumentSendsTheFullPathWithoutTrailingBackslash", "\\NOTES\\WORK", false, "", "C:\\NOTES\\WORK", "", "C:\\NOTES\\WORK"},
    {"ChangesDirectoryAndPrintsMessage16OnlyInVerboseMode", "", true, "NOTES", "", "Changing to NOTES\n", "C:\\NOTES"},
    {"ChangesDirectoryQuietlyWhenNotVerbose", "", false, "NOTES", "", "", "C:\\NOTES"},
    {"WithALoneDriveSelectsItsRoot", "A:\\SUB", false, "A:", "", "", "A:\\"},
    {"WithAMissingLoneDriveReportsSuccessAndKeepsTheDrive", "", false, "Q:", "", "", "C:\\"},
    {"WithAMissingDirectoryOnAnotherDriveFailsAndLeavesThatDriveCurrent", "", false, "A:\\NOSUCH", "-", "", "A:\\"},
};
// clang-format on

TEST_F(ManagementTest, HChangesOrReportsTheCurrentDirectory) {
  for (const ChangeCase& c : kChangeCases) {
    SCOPED_TRACE(c.name);
    PutDirectory("NOTES/WORK");
    fs::create_directories(drives.a / "SUB");
    // Each drive remembers its own directory, so the row that starts in A:\SUB would otherwise
    // leave A: there for the rows after it.
    ASSERT_EQ(linux_dos->ChangeDirectory("A:\\"), platform::kDosOk);
    ASSERT_EQ(linux_dos->ChangeDirectory("C:\\"), platform::kDosOk);
    // Drives count from 0 for A:, so 2 is C:.
    linux_dos->SelectDrive(2);
    if (*c.start) {
      ASSERT_EQ(linux_dos->ChangeDirectory(c.start), platform::kDosOk);
    }
    fake.serial.sent.clear();
    fake.console.output.clear();
    // Tones add up over the rows, so the check below takes the difference.
    const size_t tones_before = TonesOf(1000);
    context.options.Verbose = c.verbose;
    ChangeDirectory(context, c.argument);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(Console(), c.console);
    // Checked after failures too: A:\NOSUCH is answered with '-' and still leaves A: selected,
    // while the missing Q: gives no reply and changes nothing.
    EXPECT_EQ(CurrentDirectory(), c.current);
    EXPECT_EQ(TonesOf(1000) - tones_before, 1u);  // every H sounds once, whatever it answers
  }
}

TEST_F(ManagementTest, KWithATrailingBackslashDeletesEveryOrdinaryFileThere) {
  Put("NOTES/ONE.TXT", "1");
  Put("NOTES/TWO", "2");
  PutDirectory("NOTES/SUB");
  Put("KEEP.TXT", "k");
  context.options.Verbose = 1;
  // A path that ends in a backslash stands for all the files in that directory, but not for its
  // subdirectories.
  DeleteFiles(context, "\\NOTES\\");
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(Exists("NOTES/ONE.TXT"));
  EXPECT_FALSE(Exists("NOTES/TWO"));
  EXPECT_TRUE(Exists("NOTES/SUB"));
  EXPECT_TRUE(Exists("KEEP.TXT"));
  // Each message joins the path of the argument to the name found. The two lines are looked for
  // separately, so the order in which the files are found does not matter.
  EXPECT_NE(Console().find("Deleting \\NOTES\\ONE.TXT\n"), std::string::npos);
  EXPECT_NE(Console().find("Deleting \\NOTES\\TWO\n"), std::string::npos);
}

TEST_F(ManagementTest, KWithNothingToDeleteReportsHashAndNoCtrlZ) {
  Put("A.TXT", "a");
  // Set so that a Ctrl-Z sent before a failure reply would show up.
  context.options.CtrlZOnSuccess = 1;
  // An empty argument must not be taken for "everything here". The others are a pattern without a
  // match, a directory that does not exist and a plain name that does not exist.
  for (const char* argument : {"", "*.DOC", "\\NOSUCH\\", "NOSUCH"}) {
    fake.serial.sent.clear();
    DeleteFiles(context, argument);
    EXPECT_EQ(Sent(), "#") << "argument '" << argument << "'";
  }
  EXPECT_TRUE(Exists("A.TXT"));
}

TEST_F(ManagementTest, KOnAReadOnlyFilePrintsMessage17EvenWhenNotVerboseAndSucceeds) {
  Put("RO.TXT", "r");
  MakeReadOnly("RO.TXT");
  DeleteFiles(context, "*.*");
  EXPECT_EQ(Console(), "Error: Cannot delete RO.TXT\n");
  // '#' depends on whether a file was found, not on whether it could be deleted, so a match that
  // stays in place still counts as success.
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(TonesOf(1000), 1u);
  EXPECT_TRUE(Exists("RO.TXT"));
}

TEST_F(ManagementTest, KPrintsMessage18AfterEveryAttemptInVerboseMode) {
  Put("RO.TXT", "r");
  MakeReadOnly("RO.TXT");
  context.options.Verbose = 1;
  DeleteFiles(context, "RO.TXT");
  // The error comes first, because the "Deleting" line is printed after the attempt and whatever
  // its outcome.
  EXPECT_EQ(Console(), "Error: Cannot delete RO.TXT\nDeleting RO.TXT\n");
}

TEST_F(ManagementTest, KWithADriveAndNoBackslashDeletesOnThatDrive) {
  std::ofstream(drives.a / "X.TXT") << "x";
  std::ofstream(drives.a / "Y.DOC") << "y";
  // The same name on the current drive shows whether the A: was lost between finding the file and
  // deleting it.
  Put("X.TXT", "stays on C");
  context.options.Verbose = 1;
  DeleteFiles(context, "A:*.TXT");
  EXPECT_EQ(Sent(), "");
  // The drive is put back before the name found: A:*.TXT gives A:X.TXT.
  EXPECT_EQ(Console(), "Deleting A:X.TXT\n");
  EXPECT_FALSE(fs::exists(drives.a / "X.TXT"));
  EXPECT_TRUE(fs::exists(drives.a / "Y.DOC"));
  EXPECT_EQ(Get("X.TXT"), "stays on C");
}

// DOS reads "FRESH." as FRESH with an empty extension, in every command.
TEST_F(ManagementTest, ANameWithATrailingDotIsTheNameWithoutExtension) {
  fake.serial.Arrive("fresh\x1A");
  ReceiveFile(context, "FRESH.");
  EXPECT_EQ(Get("FRESH"), "fresh");
  fake.serial.Arrive("again\x1A");
  ReceiveFile(context, "FRESH.");
  EXPECT_EQ(Get("FRESH"), "again");
  // The second receive finds the first file under the name without the dot, and its backup gets a
  // single dot, not FRESH..BAK.
  EXPECT_EQ(Get("FRESH.BAK"), "fresh");
  SendFile(context, "FRESH.");
  EXPECT_EQ(Sent(), "again\x1A");
  MakeDirectory(context, "SUB.");
  EXPECT_TRUE(fs::is_directory(drives.c / "SUB"));
  ChangeDirectory(context, "SUB.");
  EXPECT_EQ(CurrentDirectory(), "C:\\SUB");
  // SUB must not be current when it is removed. The argument ends in a dot as well, yet has to
  // keep its meaning of the parent directory.
  ChangeDirectory(context, "..");
  RemoveDirectory(context, "SUB.");
  EXPECT_FALSE(Exists("SUB"));
  DeleteFiles(context, "FRESH.");
  EXPECT_FALSE(Exists("FRESH"));
  // Nothing was cleared since SendFile, so the unchanged text shows that the five commands after
  // it sent nothing.
  EXPECT_EQ(Sent(), "again\x1A") << "no failure reply";
  // One tone for each command: two receives, one send, one M, two H, one X and one K.
  EXPECT_EQ(TonesOf(1000), 8u);
}

TEST_F(ManagementTest, DeviceNamesAreRefusedBySAndM) {
  fake.serial.Arrive("to the printer\x1A");
  // The extension does not turn a device name into an ordinary file name.
  ReceiveFile(context, "PRN.TXT");
  EXPECT_EQ(Sent(), "&");
  MakeDirectory(context, "COM1");
  // The '&' is still there from the receive; M has added its own '+'.
  EXPECT_EQ(Sent(), "&+");
  EXPECT_TRUE(fs::is_empty(drives.c));
}

TEST_F(ManagementTest, MCreatesADirectory) {
  MakeDirectory(context, "NEW");
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(fs::is_directory(drives.c / "NEW"));
}

TEST_F(ManagementTest, MPrintsMessage21BeforeItFails) {
  PutDirectory("OLD");
  context.options.Verbose = 1;
  MakeDirectory(context, "OLD");
  // The message announces the attempt, so it is printed even when the directory already exists.
  EXPECT_EQ(Console(), "Creating directory OLD\nFailed with +: the directory cannot be created.\n");
  EXPECT_EQ(Sent(), "+");
}

TEST_F(ManagementTest, XRemovesAnEmptyDirectory) {
  PutDirectory("OLD");
  context.options.Verbose = 1;
  RemoveDirectory(context, "OLD");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Console(), "Removing directory OLD\n");
  EXPECT_FALSE(Exists("OLD"));
}

TEST_F(ManagementTest, XOnAFileOrAFullDirectoryFindsItAndReportsSlash) {
  Put("FILE.TXT", "f");
  Put("FULL/INSIDE.TXT", "i");
  context.options.Verbose = 1;
  // Both names exist, so X gets as far as trying, prints its message and answers '/', where a
  // missing name would get '-'.
  for (const char* argument : {"FILE.TXT", "FULL"}) {
    fake.serial.sent.clear();
    fake.console.output.clear();
    RemoveDirectory(context, argument);
    EXPECT_EQ(Sent(), "/") << argument;
    EXPECT_EQ(Console(), std::string("Removing directory ") + argument +
                             "\nFailed with /: the directory cannot be removed.\n");
  }
  EXPECT_TRUE(Exists("FILE.TXT"));
  EXPECT_TRUE(Exists("FULL/INSIDE.TXT"));
}

TEST_F(ManagementTest, XOnAMissingNameReportsMinusWithoutMessage24) {
  context.options.Verbose = 1;
  // An empty argument is treated as a name that is not found, not as the current directory.
  for (const char* argument : {"NOSUCH", ""}) {
    fake.serial.sent.clear();
    RemoveDirectory(context, argument);
    EXPECT_EQ(Sent(), "-") << "argument '" << argument << "'";
  }
  // The console is not cleared between the rounds, hence the line twice. No "Removing directory"
  // line appears, since there was nothing to try.
  EXPECT_EQ(Console(), "Failed with -: no such directory.\nFailed with -: no such directory.\n");
}

TEST_F(ManagementTest, MOnAWriteProtectedDiskReportsTheCriticalErrorInPlaceOfPlus) {
  MakeDirectory(context, "W:\\NEW");
  EXPECT_EQ(Sent(), "!");
  EXPECT_FALSE(fs::exists(drives.w / "NEW"));
}

// A successful H, K, M or X sends Ctrl-Z before the reply only with CtrlZOnSuccess.
struct SuccessCase {
  const char* name;
  // The four handlers share this signature, which lets one loop run them all.
  void (*handler)(core::Context&, const char*);
  const char* argument;
  const char* data;  // what the command sends before the Ctrl-Z
};

// clang-format off
const SuccessCase kSuccessCases[] = {
    {"H report", ChangeDirectory, "", "C:\\"},
    {"H change", ChangeDirectory, "SUB", ""},
    {"H lone drive", ChangeDirectory, "A:", ""},
    {"K", DeleteFiles, "*.TXT", ""},
    {"M", MakeDirectory, "NEW", ""},
    {"X", RemoveDirectory, "EMPTY", ""},
};
// clang-format on

TEST_F(ManagementTest, CtrlZOnSuccessAddsOneCtrlZBeforeTheSuccessReply) {
  for (uint8_t ctrl_z : {0, 1}) {
    for (const SuccessCase& c : kSuccessCases) {
      // The rows use up what they work on: K deletes DEL.TXT, X removes EMPTY and M needs NEW to
      // be absent. All of it is restored before each row.
      Put("DEL.TXT", "d");
      PutDirectory("SUB");
      PutDirectory("EMPTY");
      fs::remove_all(drives.c / "NEW");
      // The H rows leave C:\SUB or A: current, and the names in the other rows are relative to the
      // root of C:.
      ASSERT_EQ(linux_dos->ChangeDirectory("C:\\"), platform::kDosOk);
      linux_dos->SelectDrive(2);
      fake.serial.sent.clear();
      context.options.CtrlZOnSuccess = ctrl_z;
      c.handler(context, c.argument);
      EXPECT_EQ(Sent(), std::string(c.data) + (ctrl_z ? "\x1A" : "")) << c.name;
    }
  }
  // Two rounds of six rows make 12 tones. The directory changes of the setup go straight to the
  // DOS layer and sound none.
  EXPECT_EQ(TonesOf(1000), 2 * std::size(kSuccessCases));
}

}  // namespace
}  // namespace torbel::files
