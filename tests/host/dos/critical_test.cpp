// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>

#include "host/dos/host_errors.h"
#include "tests/host/dos/dos_fixture.h"
#include "tests/host/dos/faulty_dos.h"

namespace torbel::testing {
namespace {

// Checks how host failures reach DOS callers. The first tests hand errnos straight to a
// CriticalReporter: some go to the installed handler, whose answer picks the DOS error, and the
// others become ordinary DOS errors without a call. The Faults tests put FaultyDos in front of a
// real drive and make chosen calls fail with a chosen errno. The handler's record grows through a
// whole test, so a later count includes the earlier calls.
struct ErrnoCase {
  int host_errno;
  int critical;  // -1: an ordinary failure
  int dos_error;
};

// clang-format off
const ErrnoCase kErrnoCases[] = {
    {EROFS, platform::kCriticalWriteProtected, platform::kDosFail},
    {ENOMEDIUM, platform::kCriticalNotReady, platform::kDosFail},
    {ENXIO, platform::kCriticalNotReady, platform::kDosFail},
    {EIO, platform::kCriticalGeneralFailure, platform::kDosFail},
    {ENOENT, -1, platform::kDosFileNotFound},
    {ENOTDIR, -1, platform::kDosPathNotFound},
    {EACCES, -1, platform::kDosAccessDenied},
    {EPERM, -1, platform::kDosAccessDenied},
    {ENOSPC, -1, platform::kDosAccessDenied},
    {EEXIST, -1, platform::kDosFileExists},
    {EMFILE, -1, platform::kDosTooManyOpenFiles},
    {ENOTEMPTY, -1, platform::kDosAccessDenied},
    {ETIMEDOUT, -1, platform::kDosAccessDenied},  // any other errno
};
// clang-format on

TEST(CriticalErrors, HostErrnosBecomeCriticalErrorsOrDosErrors) {
  for (const ErrnoCase& row : kErrnoCases) {
    // A new handler and reporter for each row keep the count of one call free of earlier rows.
    RecordingHandler handler;
    host::dos::CriticalReporter reporter;
    reporter.Install(&handler);
    EXPECT_EQ(reporter.Fail({row.host_errno, "open"}), row.dos_error) << row.host_errno;
    if (row.critical < 0) {
      EXPECT_TRUE(handler.calls.empty()) << row.host_errno;
    } else {
      ASSERT_EQ(handler.calls.size(), 1u) << row.host_errno;
      EXPECT_EQ(handler.calls[0].first, 0);
      EXPECT_EQ(handler.calls[0].second, row.critical);
    }
  }
}

TEST(CriticalErrors, TheHandlersAnswerChoosesTheResult) {
  RecordingHandler handler;
  host::dos::CriticalReporter reporter;
  EXPECT_EQ(reporter.Fail({EIO, "read"}), platform::kDosFail) << "no handler installed";
  reporter.Install(&handler);
  handler.answer = platform::CriticalAnswer::kAccessDenied;
  EXPECT_EQ(reporter.Fail({EROFS, "openat2"}), platform::kDosAccessDenied);
  // ENOENT alone gives kDosFileNotFound, as the table shows; the second argument replaces that
  // result for a caller that knows the path was at fault.
  EXPECT_EQ(reporter.Fail({ENOENT, "openat2"}, platform::kDosPathNotFound),
            platform::kDosPathNotFound);
}

class Faults : public DosTest {};

TEST_F(Faults, ChosenCallsFailThroughTheHandler) {
  WriteHostFile(folder_ / "A.TXT", "a");
  FaultyDos dos(Dos());
  dos.InstallCriticalErrorHandler(&handler_);
  dos.Fail(DosCall::kOpenFile, EIO);
  int error = 0;
  EXPECT_EQ(dos.OpenFile("A.TXT", platform::OpenMode::kRead, error), nullptr);
  EXPECT_EQ(error, platform::kDosFail);
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(handler_.calls[0].second, platform::kCriticalGeneralFailure);
  auto file = dos.OpenFile("A.TXT", platform::OpenMode::kRead, error);
  EXPECT_NE(file, nullptr) << "the fault was for one call";
  // A count of -1 keeps the fault in force until Clear, whereas the open above failed only once.
  dos.Fail(DosCall::kDeleteFile, ENOENT, -1);
  EXPECT_EQ(dos.DeleteFile("A.TXT"), platform::kDosFileNotFound);
  EXPECT_EQ(dos.DeleteFile("A.TXT"), platform::kDosFileNotFound);
  // Calls that were made to fail are counted too.
  EXPECT_EQ(dos.Calls(DosCall::kDeleteFile), 2);
  EXPECT_EQ(handler_.calls.size(), 1u);
  dos.Clear();
  // The delete succeeds now, so the two failed ones never reached the file.
  EXPECT_EQ(dos.DeleteFile("A.TXT"), platform::kDosOk);
}

TEST_F(Faults, FilesFailTheirWritesAndCloses) {
  FaultyDos dos(Dos());
  dos.InstallCriticalErrorHandler(&handler_);
  int error = 0;
  auto file = dos.CreateNewFile("OUT.TXT", 0, error);
  ASSERT_NE(file, nullptr);
  dos.Fail(DosCall::kFileWrite, EROFS);
  // The failed write reports 0 bytes and leaves nothing in the file: at the end it holds "cd"
  // without "ab".
  EXPECT_EQ(file->Write(reinterpret_cast<const uint8_t*>("ab"), 2), 0);
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(handler_.calls[0].second, platform::kCriticalWriteProtected);
  EXPECT_EQ(file->Write(reinterpret_cast<const uint8_t*>("cd"), 2), 2);
  dos.Fail(DosCall::kFileClose, ENOSPC);
  EXPECT_FALSE(file->Close());
  EXPECT_EQ(handler_.calls.size(), 1u) << "a full disk is no critical error";
  EXPECT_EQ(ReadHostFile(folder_ / "OUT.TXT"), "cd") << "closed underneath all the same";
}

}  // namespace
}  // namespace torbel::testing
