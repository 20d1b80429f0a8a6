// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "core/context.h"
#include "tests/server/server_machine.h"

namespace torbel::server {
namespace {

using testing::ServerMachine;

// Checks how a critical error travels into the next reply: OnCriticalError stores the low byte of
// a disk error's code plus one in PendingCriticalError, and SendReply then sends a character for
// that value in place of the command's own code and sets it back to zero. A stored 1 becomes '!',
// 3 becomes '$', and the other values tried, 2, 5 and 13, become '&'. The tone and the verbose
// console line follow the code after this replacement, not the one passed in.
struct ReplyCase {
  const char* name;
  uint16_t pending;
  uint8_t code;
  uint8_t quiet;
  std::string sent;
  bool tone;
};

TEST(SendReplyTest, PendingCriticalErrorReplacesTheCodeAndQuietSilencesOnlyErrors) {
  const ReplyCase cases[] = {
      {"success", 0, core::kSuccess, 0, "", true},
      {"quiet success still sounds", 0, core::kSuccess, 1, "", true},
      {"error", 0, core::kNoSuchFile, 0, "#", true},
      {"quiet error", 0, core::kNoSuchFile, 1, "#", false},
      {"write-protected replaces success", 1, core::kSuccess, 0, "!", true},
      {"write-protected replaces an error", 1, core::kFailed, 0, "!", true},
      {"not ready", 3, core::kNoSuchFile, 0, "$", true},
      {"unknown unit", 2, core::kIncomplete, 0, "&", true},
      {"general failure", 13, core::kSuccess, 0, "&", true},
      {"quiet replaced error", 5, core::kSuccess, 1, "&", false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerMachine machine;
    machine.context.options.Quiet = c.quiet;
    machine.context.replies.PendingCriticalError = c.pending;
    machine.context.SendReply(c.code);
    EXPECT_EQ(machine.fake.serial.sent, c.sent);
    EXPECT_EQ(machine.context.replies.PendingCriticalError, 0);
    const auto& tones = machine.fake.speaker.tones;
    // Quiet drops the tone only if the code after the replacement is an error, so success with 5
    // pending is silent while plain success still sounds. The ASSERT also keeps tones[0] from
    // being read in an empty list.
    ASSERT_EQ(tones.size(), c.tone ? 1u : 0u);
    if (c.tone) {
      EXPECT_EQ(tones[0].hz, 1000);
      EXPECT_EQ(tones[0].length_ns, 250 * fake::kMs);
    }
    EXPECT_FALSE(machine.fake.speaker.sounding);
  }
}

TEST(SendReplyTest, PendingErrorIsReportedOnceOnly) {
  ServerMachine machine;
  machine.context.replies.PendingCriticalError = 1;
  machine.context.SendReply(core::kSuccess);
  // The first call has set the pending value back to zero, so this one must not repeat the '!'.
  machine.context.SendReply(core::kSuccess);
  EXPECT_EQ(machine.fake.serial.sent, "!");
}

struct CriticalCase {
  const char* name;
  uint16_t info;
  uint16_t code;
  platform::CriticalAnswer answer;
  uint16_t pending;
};

TEST(CriticalErrorHookTest, DiskErrorsArePendingOtherDevicesAreDenied) {
  // Bit 15 of info tells a character device, which is answered with access denied and leaves
  // nothing pending. Without it the low byte of the code counts: 0x120C gives 0x0C, which is 12,
  // and 13 is stored. The added one keeps code 0 apart from no error at all.
  const CriticalCase cases[] = {
      {"write-protected disk", 0x0000, 0, platform::CriticalAnswer::kFail, 1},
      {"drive not ready", 0x0001, 2, platform::CriticalAnswer::kFail, 3},
      {"only the low byte counts", 0x00FF, 0x120C, platform::CriticalAnswer::kFail, 13},
      {"character device", 0x8000, 2, platform::CriticalAnswer::kAccessDenied, 0},
      {"bit 15 with other bits", 0xFFFF, 0, platform::CriticalAnswer::kAccessDenied, 0},
  };
  for (const CriticalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerMachine machine;
    EXPECT_EQ(machine.context.replies.OnCriticalError(c.info, c.code), c.answer);
    EXPECT_EQ(machine.context.replies.PendingCriticalError, c.pending);
  }
}

TEST(CriticalErrorHookTest, LaterErrorReplacesThePendingOne) {
  ServerMachine machine;
  machine.context.replies.OnCriticalError(0, platform::kCriticalWriteProtected);
  machine.context.replies.OnCriticalError(0, platform::kCriticalNotReady);
  // Bit 15 is set here, so this error is denied and the 3 stored for not ready stays.
  machine.context.replies.OnCriticalError(0x8000, platform::kCriticalGeneralFailure);
  EXPECT_EQ(machine.context.replies.PendingCriticalError, 3);
}

struct FailureLineCase {
  const char* name;
  uint8_t verbose;
  uint16_t pending;
  uint8_t code;
  std::string line;
};

TEST(SendReplyTest, VerboseModeTellsHowAFailedCommandEnded) {
  // The line names the code that was sent: '#' and '!' as characters, kCancelled as CAN, and an
  // unknown byte in hex. With 1 pending even kSuccess is reported as a failure.
  const FailureLineCase cases[] = {
      {"success says nothing", 1, 0, core::kSuccess, ""},
      {"not verbose", 0, 0, core::kNoSuchFile, ""},
      {"no such file", 1, 0, core::kNoSuchFile, "Failed with #: no such file.\n"},
      {"the code sent, not the command's", 1, 1, core::kSuccess,
       "Failed with !: the disk is write-protected.\n"},
      {"cancel by name", 1, 0, core::kCancelled, "Failed with CAN: the transfer was cancelled.\n"},
      {"a byte that is no code", 1, 0, 0x7F, "Failed with 0x7F: an unknown result code.\n"},
  };
  for (const FailureLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerMachine machine;
    machine.context.options.Verbose = c.verbose;
    machine.context.replies.PendingCriticalError = c.pending;
    machine.context.SendReply(c.code);
    EXPECT_EQ(machine.fake.console.output, c.line);
  }
}

}  // namespace
}  // namespace torbel::server
