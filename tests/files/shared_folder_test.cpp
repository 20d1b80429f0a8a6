// SPDX-License-Identifier: GPL-3.0-or-later
// Two servers on one folder: a store of one name by both at once, at every point of one's calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog/message_table.h"
#include "files/files.h"
#include "host/dos/linux_dos.h"
#include "tests/files/files_fixture.h"

namespace torbel::files {
namespace {

using torbel::testing::DosCall;

// A second server on the same drive folders, with its own line, clock and DOS layer.
struct OtherServer {
  OtherServer()
      : linux_dos(host::CreateLinuxDos("/opt/torbel/torbel")),
        dos(*linux_dos),
        pc{fake.serial, fake.clock, fake.console, fake.speaker, dos},
        context(pc) {
    catalog::AddBuiltInMessages(context.messages);
    dos.InstallCriticalErrorHandler(&context.replies);
    context.link.OpenPort();
  }
  // Receives a whole stream into `name`; returns the reply.
  std::string Store(const char* name, const std::string& data) {
    fake.serial.Arrive(data + "\x1A");
    ReceiveFile(context, name);
    return fake.serial.sent;
  }

  fake::FakePlatform fake;
  std::unique_ptr<platform::Dos> linux_dos;
  torbel::testing::FaultyDos dos;
  platform::Platform pc;
  core::Context context;
};

using SharedFolderTest = FilesTest;

// The other server's whole store runs before one call of this server's store, for each of its
// calls from the first on (a store that ran before the first would simply be an earlier one).
// Whatever the point, the original survives as the file or as its backup, and each stream is
// either the final file or refused with '&', never kept as a backup or mixed with the other.
TEST_F(SharedFolderTest, TwoStoresOfOneNameAtOnceKeepTheOriginalAndNeverMixTheStreams) {
  const std::string ours = "device A's report", theirs = "device B's report";
  for (int point = 2;; ++point) {
    SCOPED_TRACE("the other store before call " + std::to_string(point));
    std::filesystem::remove(drives.c / "REPORT.TXT");
    std::filesystem::remove(drives.c / "REPORT.BAK");
    Put("REPORT.TXT", "the original");
    Put("REPORT.BAK", "an older copy");
    OtherServer other;
    std::string their_reply = "<not run>";
    int calls = 0;
    dos.Between([&](DosCall) {
      if (++calls == point) their_reply = other.Store("REPORT.TXT", theirs);
    });
    fake.serial.sent.clear();
    fake.serial.Arrive(ours + "\x1A");
    ReceiveFile(context, "REPORT.TXT");
    dos.Between(nullptr);
    if (their_reply == "<not run>") break;
    const std::string file = Get("REPORT.TXT"), backup = Get("REPORT.BAK");
    EXPECT_TRUE(file == "the original" || backup == "the original") << file << " / " << backup;
    for (const auto& [reply, data] : {std::pair{Sent(), ours}, std::pair{their_reply, theirs}}) {
      if (reply.empty()) {
        EXPECT_EQ(file, data);
      } else {
        EXPECT_EQ(reply, "&");
        EXPECT_NE(file, data);
        EXPECT_NE(backup, data);
      }
    }
  }
}

// A file that another server is still receiving is in use: neither deleted nor renamed, and a
// received file does not replace it.
TEST_F(SharedFolderTest, AFileAnotherServerIsReceivingIsInUse) {
  Put("REPORT.TXT", "the original");
  OtherServer other;
  int error = 0;
  std::unique_ptr<platform::File> theirs = other.dos.CreateReplacement("NEW.TXT", "", error);
  ASSERT_NE(theirs, nullptr);
  std::unique_ptr<platform::File> replacing =
      other.dos.CreateReplacement("LATE.TXT", "REPORT.TXT", error);
  ASSERT_NE(replacing, nullptr);
  EXPECT_EQ(dos.DeleteFile("NEW.TXT"), platform::kDosAccessDenied);
  EXPECT_EQ(dos.RenameFile("NEW.TXT", "OTHER.TXT"), platform::kDosAccessDenied);
  EXPECT_EQ(dos.DeleteFile("REPORT.TXT"), platform::kDosAccessDenied) << "the file it replaces";
  std::unique_ptr<platform::WorkingFile> received = dos.CreateWorkingFile("NEW.TXT", error);
  ASSERT_NE(received, nullptr);
  EXPECT_NE(received->Replace(), platform::kDosOk);
  ASSERT_TRUE(theirs->Close());
  ASSERT_TRUE(replacing->Close());
  EXPECT_TRUE(Exists("NEW.TXT"));
  EXPECT_EQ(dos.RenameFile("NEW.TXT", "OTHER.TXT"), platform::kDosOk);
  EXPECT_EQ(dos.DeleteFile("REPORT.TXT"), platform::kDosOk);
}

// K leaves alone what another server is writing and the backup its new file keeps in use, and
// deletes both once that server has closed its file.
TEST_F(SharedFolderTest, KDeletesNoFileAnotherServerHoldsUntilItIsClosed) {
  Put("REPORT.BAK", "the original");
  Put("OLD.TXT", "old");
  OtherServer other;
  int error = 0;
  std::unique_ptr<platform::File> theirs =
      other.dos.CreateReplacement("REPORT.TXT", "REPORT.BAK", error);
  ASSERT_NE(theirs, nullptr);
  DeleteFiles(context, "*.*");
  EXPECT_EQ(Sent(), "");
  for (const char* refused : {"REPORT.BAK", "REPORT.TXT"}) {
    EXPECT_NE(Console().find(std::string("Error: Cannot delete ") + refused + "\n"),
              std::string::npos)
        << Console();
  }
  EXPECT_EQ(Console().find("OLD.TXT"), std::string::npos) << Console();
  EXPECT_TRUE(Exists("REPORT.TXT"));
  EXPECT_EQ(Get("REPORT.BAK"), "the original");
  EXPECT_FALSE(Exists("OLD.TXT"));
  ASSERT_TRUE(theirs->Close());
  fake.console.output.clear();
  DeleteFiles(context, "*.*");
  EXPECT_EQ(Console(), "");
  EXPECT_FALSE(Exists("REPORT.TXT"));
  EXPECT_FALSE(Exists("REPORT.BAK"));
}

}  // namespace
}  // namespace torbel::files
