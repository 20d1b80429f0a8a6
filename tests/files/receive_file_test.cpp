// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/backup_name.h"
#include "files/files.h"
#include "host/dos/dos_names.h"
#include "server/exit_jump.h"
#include "tests/files/files_fixture.h"

namespace torbel::files {
namespace {

namespace fs = std::filesystem;

// What verbose mode prints when a receive ends with '&'.
constexpr char kFailedLine[] =
    "Failed with &: the operation failed (file cannot be created, disk error, or transfer given "
    "up).\n";

struct BackupCase {
  const char* name;
  const char* backup;
};

// clang-format off
const BackupCase kBackupCases[] = {
    {"NOTES.TXT", "NOTES.BAK"},
    {"NOTES", "NOTES.BAK"},
    {"NOTES.BAK", "NOTES.BAK"},
    {"\\WORK\\NOTES.TXT", "\\WORK\\NOTES.BAK"},
    {"..\\NOTES", "..\\NOTES.BAK"},
    {"OLD.DIR\\NOTES", "OLD.DIR\\NOTES.BAK"},
    {"A:NOTES.TXT", "A:NOTES.BAK"},
    {"A.B.C", "A.B.BAK"},
    {"", ".BAK"},
};
// clang-format on

TEST(BackupNameTest, ReplacesTheExtensionOrAppendsOne) {
  for (const BackupCase& c : kBackupCases) EXPECT_EQ(BackupName(c.name), c.backup) << c.name;
}

using ReceiveFileTest = FilesTest;

TEST_F(ReceiveFileTest, TheOldFileBecomesTheBackupAndTheOldBackupIsDeleted) {
  Put("NOTES.TXT", "old notes");
  Put("NOTES.BAK", "older notes");
  context.options.Verbose = 1;
  fake.serial.Arrive("new notes\x1A");
  ReceiveFile(context, "NOTES.TXT");
  EXPECT_EQ(Get("NOTES.TXT"), "new notes");
  EXPECT_EQ(Get("NOTES.BAK"), "old notes");
  EXPECT_EQ(Console(),
            "Deleting NOTES.BAK\n"
            "Renaming NOTES.TXT to NOTES.BAK\n"
            "Creating NOTES.TXT\n"
            "Closing NOTES.TXT\n");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(TonesOf(1000), 1u);
}

TEST_F(ReceiveFileTest, ANewFileNeedsNoBackup) {
  context.options.Verbose = 1;
  fake.serial.Arrive(std::string("\x00\xFF\x13\x11\r\n", 6) + "\x1A");
  ReceiveFile(context, "NEW.BIN");
  EXPECT_EQ(Get("NEW.BIN"), std::string("\x00\xFF\x13\x11\r\n", 6));
  EXPECT_FALSE(Exists("NEW.BAK"));
  EXPECT_EQ(Console(), "Creating NEW.BIN\nClosing NEW.BIN\n");
  EXPECT_EQ(Sent(), "");
}

TEST_F(ReceiveFileTest, CtrlZFirstGivesAnEmptyFile) {
  fake.serial.Arrive(
      "\x1A"
      "after");
  ReceiveFile(context, "EMPTY.TXT");
  EXPECT_TRUE(Exists("EMPTY.TXT"));
  EXPECT_EQ(Get("EMPTY.TXT"), "");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(context.link.RingCount(), 5u);  // what follows is the command loop's
}

TEST_F(ReceiveFileTest, SilenceLongerThanTheReceiveTimeoutEndsTheFile) {
  fake.serial.Arrive("abc");
  fake.serial.ArriveAt(fake::AtTick(40), "late");
  ReceiveFile(context, "PART.TXT");
  EXPECT_EQ(Get("PART.TXT"), "abc");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(TonesOf(1000), 1u);
  EXPECT_GE(platform::TicksAt(fake.clock.NowNs()), 18u);
}

TEST_F(ReceiveFileTest, TheNameOfTheBackupItselfReplacesIt) {
  Put("NOTES.BAK", "old");
  fake.serial.Arrive("new\x1A");
  ReceiveFile(context, "NOTES.BAK");
  EXPECT_EQ(Get("NOTES.BAK"), "new");
  EXPECT_EQ(Sent(), "");
}

TEST_F(ReceiveFileTest, AFileThatCannotBeCreatedGetsAmpersandAfterTheBackupSteps) {
  context.options.Verbose = 1;
  ReceiveFile(context, "NOSUCH\\NOTES.TXT");
  EXPECT_EQ(Sent(), "&");
  EXPECT_EQ(Console(), std::string("Creating NOSUCH\\NOTES.TXT\n") + kFailedLine);
}

// The device streams without waiting for an answer: a stream that cannot be stored is read to
// its Ctrl-Z before the reply, so that an ENQ inside it never starts a request.
TEST_F(ReceiveFileTest, AStreamThatCannotBeStoredIsReadToItsEndBeforeTheReply) {
  Put("KEEP.TXT", "keep me");
  fake.serial.Arrive("\x05KKEEP.TXT\r\x1A\x05");
  ReceiveFile(context, "NOSUCH\\NOTES.TXT");
  EXPECT_EQ(Sent(), "&");
  EXPECT_EQ(context.link.ReadByte(), 0x05);  // the byte after the stream's Ctrl-Z
  EXPECT_EQ(context.link.RingCount(), 0);
  EXPECT_EQ(Get("KEEP.TXT"), "keep me");
}

// The backup name is taken by a directory, so the file cannot be kept under it; creating the
// new file would truncate the only copy.
TEST_F(ReceiveFileTest, AFileThatCannotBeRenamedIsLeftIntactWithAmpersand) {
  Put("NOTES.TXT", "precious");
  PutDirectory("NOTES.BAK");
  context.options.Verbose = 1;
  fake.serial.Arrive("new\x1A");
  ReceiveFile(context, "NOTES.TXT");
  EXPECT_EQ(Sent(), "&");
  EXPECT_EQ(Get("NOTES.TXT"), "precious");
  EXPECT_EQ(Console(), std::string("Renaming NOTES.TXT to NOTES.BAK\n") + kFailedLine);
}

// Host files whose aliases differ only in their extension: the report's backup name is the
// budget file's alias. With and without a report to keep: the budget file is never touched,
// and a report that needs a backup is kept unchanged with '&'.
TEST_F(ReceiveFileTest, ABackupNameThatIsAnotherFilesAliasIsNeverDeleted) {
  const std::string report = "quarterly report 0.txt";
  std::string budget;
  std::vector<std::string> shown;
  for (int n = 0; n < 100 && budget.empty(); ++n) {
    const std::string candidate = "quarterly budget " + std::to_string(n) + ".bak";
    shown = host::dos::AssignDosNames({report, candidate});
    if (BackupName(shown[0]) == shown[1]) budget = candidate;
  }
  ASSERT_FALSE(budget.empty());
  struct Row {
    const char* what;
    bool report_there;
    const char* reply;
  };
  // clang-format off
  const Row rows[] = {
      {"a report to keep", true, "&"},
      {"a new report", false, ""},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Put(budget, "budget");
    if (row.report_there) Put(report, "draft");
    fake.serial.Arrive("new\x1A");
    ReceiveFile(context, shown[0].c_str());
    EXPECT_EQ(Sent(), row.reply);
    EXPECT_EQ(Get(budget), "budget");
    if (row.report_there) {
      EXPECT_EQ(Get(report), "draft");
      EXPECT_FALSE(Exists(shown[0]));
    } else {
      EXPECT_EQ(Get(shown[0]), "new");
    }
    fake.serial.sent.clear();
    fs::remove(drives.c / budget);
    fs::remove(drives.c / report);
    fs::remove(drives.c / shown[0]);
  }
}

TEST_F(ReceiveFileTest, AFailingCloseDeletesTheFileAndReportsPercent) {
  Put("NOTES.TXT", "old");
  context.options.Verbose = 1;
  dos.Fail(torbel::testing::DosCall::kFileClose, ENOSPC);
  fake.serial.Arrive("new\x1A");
  ReceiveFile(context, "NOTES.TXT");
  EXPECT_EQ(Sent(), "%");
  EXPECT_FALSE(Exists("NOTES.TXT"));
  EXPECT_EQ(Get("NOTES.BAK"), "old");
  EXPECT_NE(Console().find("Closing NOTES.TXT\n"), std::string::npos);
}

// The backup of the example: a read-only NOTES.BAK can neither be deleted nor replaced.
TEST_F(ReceiveFileTest, AReadOnlyBackupLeavesTheFileIntactWithAmpersand) {
  Put("NOTES.TXT", "precious");
  Put("NOTES.BAK", "old backup");
  MakeReadOnly("NOTES.BAK");
  fake.serial.Arrive("new\x1A");
  ReceiveFile(context, "NOTES.TXT");
  EXPECT_EQ(Sent(), "&");
  EXPECT_EQ(Get("NOTES.TXT"), "precious");
  EXPECT_EQ(Get("NOTES.BAK"), "old backup");
}

// A file that the DOS layer did not report (another program made it a moment ago) is found by
// the exclusive create and kept as the backup, never truncated.
TEST_F(ReceiveFileTest, AFileNotReportedYetIsKeptAsTheBackupAllTheSame) {
  Put("NOTES.TXT", "another program's notes");
  Put("NOTES.BAK", "older notes");
  context.options.Verbose = 1;
  dos.Fail(torbel::testing::DosCall::kFileExists, ENOENT);
  fake.serial.Arrive("new notes\x1A");
  ReceiveFile(context, "NOTES.TXT");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Get("NOTES.TXT"), "new notes");
  EXPECT_EQ(Get("NOTES.BAK"), "another program's notes");
  EXPECT_EQ(Console(),
            "Deleting NOTES.BAK\n"
            "Renaming NOTES.TXT to NOTES.BAK\n"
            "Creating NOTES.TXT\n"
            "Closing NOTES.TXT\n");
}

// A file that appears after the current one was kept as the backup is left alone: a second
// round would delete that backup to make room for the newcomer's.
TEST_F(ReceiveFileTest, AFileThatAppearsAfterTheBackupWasMadeFailsTheCreateAndKeepsTheBackup) {
  Put("NOTES.TXT", "current notes");
  Put("NOTES.BAK", "older notes");
  dos.Fail(torbel::testing::DosCall::kCreateNewFile, EEXIST);
  fake.serial.Arrive("new notes\x1A");
  ReceiveFile(context, "NOTES.TXT");
  EXPECT_EQ(Sent(), "&");
  EXPECT_EQ(Get("NOTES.BAK"), "current notes");
  EXPECT_FALSE(Exists("NOTES.TXT"));
  EXPECT_EQ(dos.Calls(torbel::testing::DosCall::kCreateNewFile), 1);
  EXPECT_EQ(dos.Calls(torbel::testing::DosCall::kRenameFile), 1);
}

// A read-only file is renamed like any other: it becomes the backup, still read-only, and the
// stream is stored under its name in a file that takes its mode, read-only too. Only a
// write-protected disk refuses, with '!'.
TEST_F(ReceiveFileTest, AReadOnlyFileIsKeptAsTheBackup) {
  Put("NOTES.TXT", "read-only notes");
  Put("NOTES.BAK", "older notes");
  MakeReadOnly("NOTES.TXT");
  fake.serial.Arrive("new notes\x1A");
  ReceiveFile(context, "NOTES.TXT");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Get("NOTES.TXT"), "new notes");
  EXPECT_EQ(Get("NOTES.BAK"), "read-only notes");
  EXPECT_EQ(fs::status(drives.c / "NOTES.BAK").permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_EQ(fs::status(drives.c / "NOTES.TXT").permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// DOS creates no file over a hidden or a system file: S and T refuse with '&' before anything
// is renamed or deleted. A host dot-file is hidden; so is a backup that only the rename would
// replace.
TEST_F(ReceiveFileTest, AHiddenOrSystemFileIsNeitherRenamedNorReplaced) {
  Put(".bashrc", "dot-file");
  Put("BASHRC.BAK", "a backup");
  for (const char* name : {"SYS.TXT", "HID.TXT", "OPE.BAK"}) {
    const uint8_t bits = name[0] == 'S' ? platform::kAttrSystem : platform::kAttrHidden;
    int error = 0;
    auto file = dos.CreateNewFile(name, bits, error);
    ASSERT_NE(file, nullptr) << name;
    file->Write(reinterpret_cast<const uint8_t*>(name), 3);
    ASSERT_TRUE(file->Close());
  }
  Put("OPE.TXT", "ordinary");
  platform::FindData find;
  ASSERT_EQ(dos.FindFirst("BASHRC~*", platform::kAttrHidden, find), platform::kDosOk);
  const std::string dot_alias = find.entry.name;
  for (const std::string& name : {dot_alias, std::string("SYS.TXT"), std::string("HID.TXT")}) {
    SCOPED_TRACE(name);
    fake.serial.sent.clear();
    fake.serial.Arrive("new\x1A");
    ReceiveFile(context, name.c_str());
    EXPECT_EQ(Sent(), "&");
  }
  // The ordinary file beside a hidden backup cannot be kept as the backup.
  fake.serial.sent.clear();
  fake.serial.Arrive("new\x1A");
  ReceiveFile(context, "OPE.TXT");
  EXPECT_EQ(Sent(), "&");
  EXPECT_EQ(Get(".bashrc"), "dot-file");
  EXPECT_EQ(Get("BASHRC.BAK"), "a backup");
  EXPECT_EQ(Get("SYS.TXT"), "SYS");
  EXPECT_EQ(Get("HID.TXT"), "HID");
  EXPECT_EQ(Get("OPE.BAK"), "OPE");
  EXPECT_EQ(Get("OPE.TXT"), "ordinary");
  EXPECT_FALSE(Exists("SYS.BAK"));
}

// The new file takes the permission bits, owner and group of the file it replaces (where this
// process may set them: as root here); the backup keeps its own.
TEST_F(ReceiveFileTest, TheNewFileTakesTheModeAndOwnerOfTheFileItReplaces) {
  Put("DIARY.TXT", "private");
  fs::permissions(drives.c / "DIARY.TXT", fs::perms::owner_read | fs::perms::owner_write);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((drives.c / "DIARY.TXT").c_str(), 4321, 4322), 0);
  }
  fake.serial.Arrive("new entries\x1A");
  ReceiveFile(context, "DIARY.TXT");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Get("DIARY.TXT"), "new entries");
  for (const char* name : {"DIARY.TXT", "DIARY.BAK"}) {
    struct stat st {};
    ASSERT_EQ(stat((drives.c / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u) << name;
      EXPECT_EQ(st.st_gid, 4322u) << name;
    }
  }
}

TEST_F(ReceiveFileTest, AReadOnlyFileOnAWriteProtectedDiskIsRefusedWithExclamationMark) {
  std::ofstream(drives.w / "NOTES.TXT") << "protected";
  fs::permissions(drives.w / "NOTES.TXT", fs::perms::owner_write, fs::perm_options::remove);
  fake.serial.Arrive("new\x1A");
  ReceiveFile(context, "W:NOTES.TXT");
  EXPECT_EQ(Sent(), "!");
  std::ifstream in(drives.w / "NOTES.TXT");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "protected");
  EXPECT_FALSE(fs::exists(drives.w / "NOTES.BAK"));
}

// A critical error while the file is created replaces the handler's '&'.
struct CriticalCase {
  int host_errno;
  const char* reply;
};

// clang-format off
const CriticalCase kCriticalCases[] = {
    {EROFS, "!"},
    {ENOMEDIUM, "$"},
    {EIO, "&"},
    {EACCES, "&"},
};
// clang-format on

TEST_F(ReceiveFileTest, ACriticalErrorDuringTheCommandDecidesTheReply) {
  for (const CriticalCase& c : kCriticalCases) {
    fake.serial.sent.clear();
    dos.Fail(torbel::testing::DosCall::kCreateNewFile, c.host_errno);
    ReceiveFile(context, "NOTES.TXT");
    EXPECT_EQ(Sent(), c.reply) << "errno " << c.host_errno;
    EXPECT_EQ(context.replies.PendingCriticalError, 0u);
  }
}

TEST_F(ReceiveFileTest, AWriteProtectedDiskTurnsTheReplyIntoExclamationMark) {
  fake.serial.Arrive("data\x1A");
  ReceiveFile(context, "W:NOTES.TXT");
  EXPECT_EQ(Sent(), "!");
  EXPECT_FALSE(fs::exists(drives.w / "NOTES.TXT"));
}

TEST_F(ReceiveFileTest, EscDuringTheTransferEndsTheProgramWithTheFileKept) {
  fake.serial.Arrive("kept");
  fake.console.TypeAt(fake::AtTick(3), "\x1B");
  fake.serial.ArriveAt(fake::AtTick(5), "lost\x1A");
  EXPECT_THROW(ReceiveFile(context, "ESC.TXT"), server::ExitJump);
  EXPECT_EQ(Get("ESC.TXT"), "kept");
  EXPECT_EQ(Sent(), "");
}

TEST_F(ReceiveFileTest, ALongTransferChirpsWithChirpsSet) {
  context.options.Chirps = 1;
  for (int tick = 0; tick < 100; ++tick) fake.serial.ArriveAt(fake::AtTick(tick), "x");
  fake.serial.Arrive("\x1A");
  ReceiveFile(context, "SLOW.TXT");
  EXPECT_EQ(Get("SLOW.TXT"), std::string(100, 'x'));
  EXPECT_GE(TonesOf(1500), 4u);
  EXPECT_LE(TonesOf(1500), 6u);
}

}  // namespace
}  // namespace torbel::files
