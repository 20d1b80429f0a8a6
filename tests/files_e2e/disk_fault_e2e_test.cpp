// SPDX-License-Identifier: GPL-3.0-or-later
// The built server when its disk fills in the middle of a command, and when its drive folder goes
// away: S, T, YR and D give their failure reply, the earlier file survives, nothing half-written
// or temporary is left, and the server goes on serving. A full disk comes from a file-size limit
// (write fails with EFBIG) or, when run as root, from a small tmpfs mounted on the drive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/ymodem_sender.h"
#include "tests/files_e2e/files_session.h"
#include "tests/host/without_file_privileges.h"

namespace torbel::files_e2e {
namespace {

using client::Status;

enum class FullDisk { kFileSizeLimit, kSmallTmpfs };

constexpr size_t kRoom = 16 * 1024;     // what the disk takes before it is full
constexpr size_t kTooMuch = 48 * 1024;  // what the commands try to store
const std::string kEarlier = "the earlier copy\r\n";
const std::string kOlder = "the copy before that\r\n";

// A server whose drive fills after about kRoom bytes of one file (or of the whole tmpfs).
class DiskFull : public ::testing::TestWithParam<FullDisk> {
 protected:
  void SetUp() override {
    if (GetParam() == FullDisk::kFileSizeLimit) {
      // Ignored here, ignored in the server too: its writes then fail with EFBIG.
      signal(SIGXFSZ, SIG_IGN);
      rlimit saved;
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
      rlimit small = saved;
      small.rlim_cur = kRoom;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      session_ = std::make_unique<FilesSession>();
      setrlimit(RLIMIT_FSIZE, &saved);
    } else {
      if (geteuid() != 0) GTEST_SKIP() << "a tmpfs can be mounted only by root";
      session_ = std::make_unique<FilesSession>();
      const std::string options = "size=" + std::to_string(kRoom + 8 * 1024);
      if (mount("tmpfs", session_->drive().c_str(), "tmpfs", 0, options.c_str()) != 0) {
        GTEST_SKIP() << "no tmpfs could be mounted here: " << std::strerror(errno);
      }
      mounted_ = true;
    }
    ASSERT_TRUE(session_->started()) << session_->server().console();
  }
  void TearDown() override {
    if (mounted_) umount2(session_->drive().c_str(), MNT_DETACH);
  }

  std::string Path(const std::string& name) const { return session_->drive() + "/" + name; }
  // The server still answers: H reports nothing wrong.
  void ExpectServing() {
    EXPECT_EQ(Visible(session_->Exchange('H', "\\")), "");
    EXPECT_EQ(Visible(session_->Exchange('M', "AFTER")), "");
  }

  std::unique_ptr<FilesSession> session_;
  bool mounted_ = false;
};

TEST_P(DiskFull, SAndTReplyPercentAndKeepTheEarlierFileAsBak) {
  for (const char letter : {'S', 'T'}) {
    WriteHostFile(Path("NOTES.TXT"), kEarlier);
    WriteHostFile(Path("NOTES.BAK"), kOlder);
    ASSERT_TRUE(session_->Request(letter, "NOTES.TXT"));
    ASSERT_EQ(session_->device().SendStream(AllBytesButCtrlZ(kTooMuch)), Status::kOk);
    const std::string reply = session_->Reply(2000);
    EXPECT_TRUE(reply == "%" || reply == "&") << letter << ": " << Visible(reply);
    EXPECT_EQ(ReadHostFile(Path("NOTES.BAK")), kEarlier) << letter;
    // No half-written file under the name, no working file beside it.
    EXPECT_EQ(HostEntries(session_->drive()), (std::vector<std::string>{"NOTES.BAK"})) << letter;
    std::filesystem::remove(Path("NOTES.BAK"));
  }
  ExpectServing();
}

TEST_P(DiskFull, YrCancelsTheFileThatDoesNotFitAndKeepsTheEarlierOnes) {
  WriteHostFile(Path("BIG.DAT"), kEarlier);
  const std::vector<client::ymodem::OutgoingFile> batch = {
      {"FIRST.TXT", "fits on the disk\n", 1592224496},
      {"BIG.DAT", AllBytesButCtrlZ(kTooMuch), 1592224496},
  };
  client::Progress progress(false);
  ASSERT_EQ(session_->device().Enquire(), Status::kOk);
  ASSERT_EQ(session_->device().SendBytes("YR"), Status::kOk);
  const client::ymodem::TransferOutcome outcome =
      client::ymodem::SendBatch(session_->device(), batch, progress);
  EXPECT_NE(outcome.end, client::ymodem::TransferEnd::kDone) << outcome.message;
  session_->Answer(1000);
  uint8_t result = 0;
  ASSERT_EQ(session_->device().QueryTransferResult(result), Status::kOk);
  EXPECT_TRUE(result == '%' || result == '&') << int(result);
  EXPECT_EQ(ReadHostFile(Path("FIRST.TXT")), "fits on the disk\n");
  EXPECT_EQ(ReadHostFile(Path("BIG.DAT")), kEarlier);
  EXPECT_EQ(HostEntries(session_->drive()), (std::vector<std::string>{"BIG.DAT", "FIRST.TXT"}));
  ExpectServing();
}

// D writes nothing to the drive it lists, so a full disk cannot cut its listing short.
TEST_P(DiskFull, DOfALongFolderSendsTheWholeListing) {
  std::filesystem::create_directory(Path("MANY"));
  // Names and sizes that make the listing longer than the disk's room.
  for (int i = 0; i < 500; ++i) WriteHostFile(Path("MANY/F" + std::to_string(i) + ".TXT"), "");
  ASSERT_TRUE(session_->Request('D', "MANY"));
  std::string listing;
  ASSERT_EQ(session_->device().ReadStream(listing, {.timeout_ms = 20000}), Status::kOk);
  EXPECT_EQ(Visible(session_->Reply(2000)), "");
  for (int i = 0; i < 500; ++i) {
    // Built by append: g++ 12 -O3 reads "F" + to_string() as an overlapping copy.
    const std::string name = std::string("F").append(std::to_string(i));
    // Each entry line starts with its name as the device reads it.
    const std::string line_start = std::string("\n").append(name).append(".TXT ");
    EXPECT_NE(listing.find(line_start), std::string::npos) << name << " missing from the listing";
  }
  EXPECT_EQ(HostEntries(session_->drive()), (std::vector<std::string>{"MANY"}));
  ExpectServing();
}

std::string FullDiskName(const ::testing::TestParamInfo<FullDisk>& kind) {
  return kind.param == FullDisk::kFileSizeLimit ? "FileSizeLimit" : "SmallTmpfs";
}

INSTANTIATE_TEST_SUITE_P(Disk, DiskFull,
                         ::testing::Values(FullDisk::kFileSizeLimit, FullDisk::kSmallTmpfs),
                         FullDiskName);

// The drive folder taken away or made unreadable while the server uses it: a critical error
// ('$' drive not ready, or '&'), never a crash, and the server serves again once it is back.
void ExpectDriveFaultReplies(FilesSession& session) {
  for (const char letter : {'L', 'S', 'D', 'H', 'M'}) {
    const std::string argument = letter == 'H' ? "\\" : letter == 'M' ? "NEW" : "NOTES.TXT";
    ASSERT_TRUE(session.Request(letter, argument)) << letter;
    if (letter == 'S') session.device().SendStream("data");
    std::string answer = session.Reply(1500);
    // D's stream (DIR's own complaint, if any) ends with Ctrl-Z before the reply.
    if (letter == 'D') answer.erase(0, answer.find('\x1a') + 1);
    EXPECT_TRUE(answer == "$" || answer == "&") << letter << ": " << Visible(answer);
  }
}

TEST(DriveFault, AVanishedDriveFolderGivesDollarOrAmpersand) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  WriteHostFile(session.drive() + "/NOTES.TXT", kEarlier);
  const std::string away = session.outer() + "/away";
  std::filesystem::rename(session.drive(), away);
  ExpectDriveFaultReplies(session);
  std::filesystem::rename(away, session.drive());
  EXPECT_EQ(Visible(session.Exchange('H', "\\")), "");
  EXPECT_EQ(ReadHostFile(session.drive() + "/NOTES.TXT"), kEarlier);
}

TEST(DriveFault, AnUnreadableDriveFolderGivesDollarOrAmpersand) {
  torbel::testing::RunWithoutFilePrivileges([] {
    FilesSession session;
    ASSERT_TRUE(session.started()) << session.server().console();
    WriteHostFile(session.drive() + "/NOTES.TXT", kEarlier);
    std::filesystem::permissions(session.drive(), std::filesystem::perms::none);
    ExpectDriveFaultReplies(session);
    std::filesystem::permissions(session.drive(), std::filesystem::perms::owner_all);
    EXPECT_EQ(Visible(session.Exchange('H', "\\")), "");
    EXPECT_EQ(ReadHostFile(session.drive() + "/NOTES.TXT"), kEarlier);
  });
}

// A file listed by D and removed before the device asks for it with L: '#', nothing else.
TEST(DriveFault, AFileRemovedBetweenDAndLGivesHash) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  WriteHostFile(session.drive() + "/GONE.TXT", kEarlier);
  ASSERT_TRUE(session.Request('D', ""));
  std::string listing;
  ASSERT_EQ(session.device().ReadStream(listing, {.timeout_ms = 10000}), Status::kOk);
  ASSERT_NE(listing.find("GONE.TXT"), std::string::npos) << Visible(listing);
  EXPECT_EQ(Visible(session.Answer()), "");
  std::filesystem::remove(session.drive() + "/GONE.TXT");
  EXPECT_EQ(Visible(session.Exchange('L', "GONE.TXT")), "#");
  EXPECT_EQ(Visible(session.Exchange('H', "\\")), "");
}

}  // namespace
}  // namespace torbel::files_e2e
