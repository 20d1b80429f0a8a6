// SPDX-License-Identifier: GPL-3.0-or-later
// The order in which the built server makes received files durable and visible, recorded by a
// preloaded library: the data reach the disk before the rename or link that gives them a name,
// and the folder is synced after it; S's backup rename and its new file at close alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "client/progress.h"
#include "client/ymodem_sender.h"
#include "tests/files_e2e/files_session.h"

namespace torbel::files_e2e {
namespace {

namespace fs = std::filesystem;
using client::Status;

// A server with the recorder preloaded, and the calls it recorded on its drive.
class Recorded {
 public:
  explicit Recorded(std::map<std::string, std::string> env = {}) {
    log_ = (fs::temp_directory_path() /
            ("torbel-sync-" + std::to_string(getpid()) + "-" + std::to_string(++count_)))
               .string();
    env["LD_PRELOAD"] = TORBEL_SYNC_RECORDER;
    env["TORBEL_SYNC_LOG"] = log_;
    const char* asan = getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    session_ = std::make_unique<FilesSession>(std::vector<std::string>{"-q"}, env);
  }
  ~Recorded() {
    session_.reset();
    fs::remove(log_);
  }
  FilesSession& session() { return *session_; }

  // The recorded calls on the drive since the last look, the drive's path shown as D, working
  // names as <working>, a nameless file as <nameless>.
  std::vector<std::string> Calls() {
    const std::string drive = fs::canonical(session_->drive()).string();
    const std::string text = HostExists(log_) ? ReadHostFile(log_) : "";
    std::vector<std::string> calls;
    size_t start = seen_;
    for (size_t end = text.find('\n', start); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
      const std::string recorded = text.substr(start, end - start);
      if (recorded.find(drive) == std::string::npos) continue;
      // Built anew rather than replaced in place: g++ 12 at -O3 warns, wrongly, of an
      // overlapping copy inside basic_string::replace.
      std::string line;
      for (size_t from = 0;;) {
        const size_t at = recorded.find(drive, from);
        if (at == std::string::npos) {
          line.append(recorded, from);
          break;
        }
        line.append(recorded, from, at - from).append("D");
        from = at + drive.size();
      }
      line = std::regex_replace(line, std::regex(R"(\.torbel-working-[0-9-]+)"), "<working>");
      line = std::regex_replace(line, std::regex(R"(/#[0-9]+ \(deleted\))"), "/<nameless>");
      calls.push_back(line);
    }
    seen_ = text.size();
    return calls;
  }

 private:
  static inline int count_ = 0;
  std::string log_;
  std::unique_ptr<FilesSession> session_;
  size_t seen_ = 0;
};

using Calls = std::vector<std::string>;

TEST(DurabilityE2e, SSyncsTheOldFileBeforeItsBackupRenameAndTheNewFileAtClose) {
  for (const bool noreplace : {true, false}) {
    SCOPED_TRACE(noreplace ? "RENAME_NOREPLACE" : "a file system without RENAME_NOREPLACE");
    std::map<std::string, std::string> env;
    if (!noreplace) env["TORBEL_NO_RENAME_NOREPLACE"] = "1";
    Recorded server(env);
    FilesSession& session = server.session();
    ASSERT_TRUE(session.started()) << session.server().console();
    WriteHostFile(session.drive() + "/NOTES.TXT", "old notes");
    server.Calls();
    ASSERT_TRUE(session.Request('S', "NOTES.TXT"));
    ASSERT_EQ(session.device().SendStream("new notes"), Status::kOk);
    EXPECT_EQ(Visible(session.Reply()), "");
    const Calls backup = noreplace ? Calls{"rename D/NOTES.TXT D/NOTES.BAK"}
                                   : Calls{"link D/NOTES.BAK", "unlink D/NOTES.TXT"};
    Calls expected = {"fdatasync D/NOTES.TXT"};
    expected.insert(expected.end(), backup.begin(), backup.end());
    expected.insert(expected.end(), {"fsync D", "fdatasync D/NOTES.TXT", "fsync D"});
    EXPECT_EQ(server.Calls(), expected);
    EXPECT_EQ(ReadHostFile(session.drive() + "/NOTES.TXT"), "new notes");
    EXPECT_EQ(ReadHostFile(session.drive() + "/NOTES.BAK"), "old notes");
  }
}

TEST(DurabilityE2e, YrSyncsEachFileBeforeItsNameAndTheFolderAfter) {
  Recorded server;
  FilesSession& session = server.session();
  ASSERT_TRUE(session.started()) << session.server().console();
  WriteHostFile(session.drive() + "/OLD.BIN", "old");
  server.Calls();
  const std::vector<client::ymodem::OutgoingFile> batch = {
      {"NEW.BIN", AllBytesButCtrlZ(3000), 1592224496},
      {"OLD.BIN", AllBytesButCtrlZ(5000), 1592224496},
  };
  client::Progress progress(false);
  ASSERT_EQ(session.device().Enquire(), Status::kOk);
  ASSERT_EQ(session.device().SendBytes("YR"), Status::kOk);
  const client::ymodem::TransferOutcome outcome =
      client::ymodem::SendBatch(session.device(), batch, progress);
  EXPECT_EQ(outcome.end, client::ymodem::TransferEnd::kDone) << outcome.message;
  // A new name is reserved by a link of an empty working file, which goes before the folder's
  // sync; an existing file needs no reservation.
  const Calls expected = {"link D/NEW.BIN",
                          "fdatasync D/<nameless>",
                          "link D/<working>",
                          "rename D/<working> D/NEW.BIN",
                          "unlink D/<working>",
                          "fsync D",
                          "fdatasync D/<nameless>",
                          "link D/<working>",
                          "rename D/<working> D/OLD.BIN",
                          "fsync D"};
  EXPECT_EQ(server.Calls(), expected);
  EXPECT_EQ(ReadHostFile(session.drive() + "/OLD.BIN"), AllBytesButCtrlZ(5000));
}

}  // namespace
}  // namespace torbel::files_e2e
