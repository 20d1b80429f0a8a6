// SPDX-License-Identifier: GPL-3.0-or-later
// The raw streams against the built server: L sends a file byte for byte and pauses between the
// device's XOFF and XON, S and T store a stream and keep the old copy as .BAK, D sends the
// listing of the current directory and touches no file in a drive.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/progress.h"
#include "client/ymodem_sender.h"
#include "tests/files_e2e/files_session.h"

namespace torbel::files_e2e {
namespace {

using client::Status;

// Checks file transfers from both ends: what the device receives on the line, and what the host
// folder holds afterwards. Most tests start a session, put files in its drive, make a request,
// move a stream and then read on until the line is quiet, so that a stray reply byte shows up too.
// The later tests go beyond a single quiet transfer: one ends the server in the middle of a
// receive, and one lets two servers store the same name in a shared folder. Streams end with
// Ctrl-Z, which is why the test data leaves that byte out.
constexpr client::StreamOptions kWhole = {.timeout_ms = 10000};

TEST(TransferE2e, LSendsEveryByteOfTheFileThenCtrlZAndNoReply) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  const std::string data = AllBytesButCtrlZ(4096);
  WriteHostFile(session.drive() + "/DATA.BIN", data);
  ASSERT_TRUE(session.Request('L', "DATA.BIN"));
  std::string received;
  ASSERT_EQ(session.device().ReadStream(received, kWhole), Status::kOk);
  EXPECT_EQ(received.size(), data.size());
  // Compared with EXPECT_TRUE so that a failure does not print 4096 binary bytes; the size check
  // before it tells a lost byte from a changed one.
  EXPECT_TRUE(received == data) << "the stream differs from the file";
  EXPECT_EQ(Visible(session.Answer()), "");
}

TEST(TransferE2e, LOfAMissingFileSendsOnlyTheHash) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  EXPECT_EQ(RunSteps(session, {{'L', "NOSUCH.BIN", "#"}, {'L', "NODIR\\A.BIN", "#"}}), "");
}

TEST(TransferE2e, LPausedByXoffResumesAfterXonWithNothingLostOrDoubled) {
  FilesSession session({"-q", "-v"});
  ASSERT_TRUE(session.started()) << session.server().console();
  const std::string data = AllBytesButCtrlZ(6000);
  WriteHostFile(session.drive() + "/LONG.BIN", data);
  ASSERT_TRUE(session.Request('L', "LONG.BIN"));
  std::string received;
  client::StreamReport report;
  // The 400 ms pause is far below the 10 s timeout, so the pause itself cannot be what makes the
  // read fail.
  const client::StreamOptions paused = {.timeout_ms = 10000, .pause_after = 500, .pause_ms = 400};
  ASSERT_EQ(session.device().ReadStream(received, paused, &report), Status::kOk);
  EXPECT_TRUE(report.paused);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "the stream differs from the file";
  EXPECT_EQ(Visible(session.Answer()), "");
  // The three lines must follow each other directly, which proves that the XOFF reached the server
  // while the file was open, and that it was opened only once. The messages need the -v given
  // above.
  EXPECT_TRUE(
      session.server().WaitForConsole("Opening LONG.BIN\nXOFF received.\nClosing LONG.BIN\n"))
      << session.server().console();
}

TEST(TransferE2e, SAndTStoreTheStreamAndKeepTheOldCopyAsBak) {
  for (const char letter : {'S', 'T'}) {
    FilesSession session;
    ASSERT_TRUE(session.started()) << session.server().console();
    const std::string fresh = AllBytesButCtrlZ(3000);
    WriteHostFile(session.drive() + "/NOTES.TXT", "the old copy");
    // With a .BAK already there, the store has to replace it: the older copy is gone afterwards
    // and the previous NOTES.TXT takes its place.
    WriteHostFile(session.drive() + "/NOTES.BAK", "an older copy");
    ASSERT_TRUE(session.Request(letter, "NOTES.TXT"));
    ASSERT_TRUE(session.SendStream(fresh));
    // Reply rather than Answer, since an XOFF or XON sent near the end of the stream may still
    // arrive and would look like a failure code.
    EXPECT_EQ(Visible(session.Reply()), "") << letter;
    EXPECT_TRUE(ReadHostFile(session.drive() + "/NOTES.TXT") == fresh) << letter;
    EXPECT_EQ(ReadHostFile(session.drive() + "/NOTES.BAK"), "the old copy") << letter;

    // The stored file comes back unchanged.
    ASSERT_TRUE(session.Request('L', "NOTES.TXT"));
    std::string back;
    ASSERT_EQ(session.device().ReadStream(back, kWhole), Status::kOk);
    EXPECT_TRUE(back == fresh) << letter;
    EXPECT_EQ(Visible(session.Answer()), "") << letter;
  }
}

TEST(TransferE2e, SOfANewFileMakesNoBackupAndAnEmptyStreamAnEmptyFile) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  ASSERT_TRUE(session.Request('S', "EMPTY.DAT"));
  // SendStream adds the Ctrl-Z itself, so even an empty stream puts one byte on the line and the
  // server sees an end.
  ASSERT_TRUE(session.SendStream(""));
  EXPECT_EQ(Visible(session.Reply()), "");
  ASSERT_TRUE(session.Request('S', "NEW.DAT"));
  ASSERT_TRUE(session.SendStream("fresh"));
  EXPECT_EQ(Visible(session.Reply()), "");
  // The exact list also shows that neither store left a .BAK or a temporary file.
  EXPECT_EQ(HostEntries(session.drive()), (std::vector<std::string>{"EMPTY.DAT", "NEW.DAT"}));
  EXPECT_EQ(ReadHostFile(session.drive() + "/EMPTY.DAT"), "");
  EXPECT_EQ(ReadHostFile(session.drive() + "/NEW.DAT"), "fresh");
}

// The server reads the refused stream to its end before it replies, so that none of its bytes
// (the ENQ among them) is taken for a request.
TEST(TransferE2e, SIntoAMissingDirectoryReportsAmpersandAfterTheStream) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  ASSERT_TRUE(session.Request('S', "NODIR\\A.DAT"));
  // 600 bytes hold the ENQ value 0x05 three times, at offsets 5, 260 and 515, so a server that
  // stopped reading early would meet one as a request.
  ASSERT_TRUE(session.SendStream(AllBytesButCtrlZ(600)));
  EXPECT_EQ(Visible(session.Reply()), "&");
  EXPECT_FALSE(HostExists(session.drive() + "/NODIR"));
  // An ordinary answer to H shows that the server is back to taking requests and that no stream
  // byte was left over to disturb it.
  EXPECT_EQ(RunSteps(session, {{'H', "", "C:\\"}}), "");
}

std::vector<std::string> Lines(const std::string& listing) {
  std::vector<std::string> lines;
  std::istringstream in(listing);
  // getline drops only the LF, so the CR stays at the end of each line for the caller to check.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasEntry(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    // rfind with position 0 tests only the start of the line. The added space makes the name match
    // whole: "A" does not match a line that starts with "A.TXT ", which is how the listing test
    // tells NAME.EXT from a name padded into columns.
    if (line.rfind(name + " ", 0) == 0) return true;
  }
  return false;
}

TEST(TransferE2e, DListsTheFolderInNameDotExtFormAndLeavesNoFileBehind) {
  FilesSession session;
  ASSERT_TRUE(session.started()) << session.server().console();
  for (const char* name : {"A.TXT", "LONGNAME.DOC", "README"}) {
    WriteHostFile(session.drive() + "/" + name, "12345");
  }
  std::filesystem::create_directory(session.drive() + "/SUBDIR");
  struct Case {
    std::string argument;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {"", {"A.TXT", "LONGNAME.DOC", "README", "SUBDIR"}, {"A", "TORBEL.$$$"}},
      {"*.TXT", {"A.TXT"}, {"LONGNAME.DOC", "README", "SUBDIR"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(session.Request('D', c.argument));
    std::string listing;
    ASSERT_EQ(session.device().ReadStream(listing, kWhole), Status::kOk) << c.argument;
    EXPECT_EQ(Visible(session.Answer()), "") << c.argument;
    const std::vector<std::string> lines = Lines(listing);
    for (const std::string& line : lines) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << "a line without CR LF: " << line;
    }
    for (const std::string& name : c.shown) EXPECT_TRUE(HasEntry(lines, name)) << name << listing;
    for (const std::string& name : c.hidden) EXPECT_FALSE(HasEntry(lines, name)) << name << listing;
    // Searches the whole text, since HasEntry would miss the name anywhere but at the start of a
    // line.
    EXPECT_EQ(listing.find("TORBEL.$$$"), std::string::npos) << listing;
    EXPECT_FALSE(HostExists(session.drive() + "/TORBEL.$$$"));
  }
  EXPECT_EQ(HostEntries(session.drive()),
            (std::vector<std::string>{"A.TXT", "LONGNAME.DOC", "README", "SUBDIR"}));
}

// The listing is built in memory: a write-protected current drive is listed, and the device's
// redirections neither truncate nor create a file.
TEST(TransferE2e, DListsAWriteProtectedDriveAndTheDeviceCannotRedirectIt) {
  // This second folder belongs to the test, not to the session, so the test removes it itself at
  // the end.
  std::string outer = (std::filesystem::temp_directory_path() / "torbel-ro-XXXXXX").string();
  ASSERT_NE(mkdtemp(outer.data()), nullptr);
  WriteHostFile(outer + "/PROT.TXT", "protected");
  FilesSession session({"-q"}, {{"TORBEL_DRIVE_R", outer + ":ro"}});
  ASSERT_TRUE(session.started()) << session.server().console();
  WriteHostFile(session.drive() + "/NOTES.TXT", "the user's notes");
  EXPECT_EQ(RunSteps(session, {{'H', "R:", ""}}), "");
  ASSERT_TRUE(session.Request('D', ""));
  std::string listing;
  ASSERT_EQ(session.device().ReadStream(listing, kWhole), Status::kOk);
  EXPECT_EQ(Visible(session.Answer()), "") << "no '!' for the write-protected drive";
  EXPECT_TRUE(HasEntry(Lines(listing), "PROT.TXT")) << listing;
  EXPECT_EQ(HostEntries(outer), std::vector<std::string>{"PROT.TXT"});
  // Back to the writable drive, where a redirection that was obeyed could really change NOTES.TXT
  // or create NEW.TXT.
  EXPECT_EQ(RunSteps(session, {{'H', "C:", ""}}), "");
  for (const char* argument : {">NOTES.TXT", ">>NOTES.TXT", "*.* >NEW.TXT", "|NOTES.TXT"}) {
    ASSERT_TRUE(session.Request('D', argument));
    ASSERT_EQ(session.device().ReadStream(listing, kWhole), Status::kOk) << argument;
    EXPECT_EQ(Visible(session.Answer()), "") << argument;
    EXPECT_FALSE(HasEntry(Lines(listing), "NOTES.TXT")) << argument << listing;
  }
  EXPECT_EQ(ReadHostFile(session.drive() + "/NOTES.TXT"), "the user's notes");
  EXPECT_EQ(HostEntries(session.drive()), std::vector<std::string>{"NOTES.TXT"});
  std::error_code ignored;
  std::filesystem::remove_all(outer, ignored);
}

}  // namespace
}  // namespace torbel::files_e2e

namespace torbel::files_e2e {
namespace {

// Bytes the process has written so far, by its own count (/proc/PID/io).
uint64_t BytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  // Each line is a name with its colon and a number, so the pairs are read until the wanted one
  // turns up. wchar counts the bytes passed to all write calls, console and line included, so
  // callers compare two readings. An unreadable file gives 0.
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// A YMODEM receive that the server's end cuts short (SIGTERM once about 20 KB of a 4 MiB file
// were written) leaves no file under a name that had none, and an earlier file as it was.
TEST(TransferE2e, ASignalDuringAYmodemReceiveLeavesNoIncompleteFileUnderTheName) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an earlier file" : "a new name");
    FilesSession session;
    ASSERT_TRUE(session.started()) << session.server().console();
    if (existed) WriteHostFile(session.drive() + "/BIG.BIN", "the earlier file");
    const std::vector<client::ymodem::OutgoingFile> batch = {
        {"BIG.BIN", AllBytesButCtrlZ(4 << 20), 1592224496}};
    const uint64_t before = BytesWritten(session.server().pid());
    ASSERT_EQ(session.device().Enquire(), Status::kOk);
    ASSERT_EQ(session.device().SendBytes("YR"), Status::kOk);
    // SendBatch keeps its caller busy for the whole transfer, so a child process sends while this
    // one watches the server and signals it.
    const pid_t sender = fork();
    if (sender == 0) {
      client::Progress progress(false);
      client::ymodem::SendBatch(session.device(), batch, progress);
      // _exit skips destructors and exit handlers. A normal exit path through the test would run
      // the child's copy of the session, which types ESC to the server and deletes the folder the
      // parent still checks.
      _exit(0);
    }
    // Stops here if fork failed: with -1 as the process id, the kill below would go to every
    // process this user may signal.
    ASSERT_GT(sender, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // 20480 bytes past the first reading is about 0.5 % of the 4 MiB file, so the signal lands
    // well inside the transfer. The deadline keeps a stalled transfer from hanging the test.
    while (BytesWritten(session.server().pid()) < before + 20480 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    session.server().Signal(SIGTERM);
    EXPECT_EQ(session.server().WaitForExit(), 128 + SIGTERM);
    // The sender is killed only after the server has exited, so it is the signal that cuts the
    // transfer short and not a lost sender. waitpid then collects the child.
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);
    const std::vector<std::string> expected =
        existed ? std::vector<std::string>{"BIG.BIN"} : std::vector<std::string>{};
    EXPECT_EQ(HostEntries(session.drive()), expected);
    if (existed) {
      EXPECT_EQ(ReadHostFile(session.drive() + "/BIG.BIN"), "the earlier file");
    }
  }
}

}  // namespace
}  // namespace torbel::files_e2e

namespace torbel::files_e2e {
namespace {

// Two servers on one folder, each storing REPORT.TXT while the other does. Whatever the order,
// the original survives as the file or as REPORT.BAK, and each stream is either the final file
// or refused with '&', never kept as the backup.
TEST(TransferE2e, TwoServersStoringOneNameAtOnceKeepTheOriginal) {
  FilesSession first;
  ASSERT_TRUE(first.started()) << first.server().console();
  // Drive D of the second server is the first one's drive C. Since second is declared later it is
  // destroyed first, so its server has ended before the shared folder is deleted.
  FilesSession second({"-q"}, {{"TORBEL_DRIVE_D", first.drive()}});
  ASSERT_TRUE(second.started()) << second.server().console();
  const std::string report = first.drive() + "/REPORT.TXT", backup = first.drive() + "/REPORT.BAK";
  const std::string a = "the first device's report", b = "the second device's report";
  // An accepted S gives no sign on the line before its stream ends, so a fixed wait lets the
  // server reach the file before the next step.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  // Order 0: first opens, second opens, second finishes, first finishes. Order 1: first opens,
  // second opens, first finishes, second finishes. Order 2: second opens, first opens, first
  // finishes, second finishes.
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    std::filesystem::remove(backup);
    WriteHostFile(report, "the original");
    if (order == 2) {
      ASSERT_TRUE(second.Request('S', "D:REPORT.TXT"));
      settle();
    }
    ASSERT_TRUE(first.Request('S', "REPORT.TXT"));
    settle();
    if (order == 0) {
      // SendBytes instead of SendStream, which would add a Ctrl-Z and end the stream after these
      // five bytes.
      ASSERT_EQ(first.device().SendBytes(a.substr(0, 5)), Status::kOk);
    }
    if (order != 2) {
      ASSERT_TRUE(second.Request('S', "D:REPORT.TXT"));
      settle();
    }
    if (order == 0) {
      ASSERT_EQ(second.device().SendBytes(b + "\x1A"), Status::kOk);
      ASSERT_EQ(first.device().SendBytes(a.substr(5) + "\x1A"), Status::kOk);
    } else {
      ASSERT_EQ(first.device().SendBytes(a + "\x1A"), Status::kOk);
      ASSERT_EQ(second.device().SendBytes(b + "\x1A"), Status::kOk);
    }
    // Both replies are awaited before the folder is read, so that neither store is still at work
    // on the files.
    const std::string first_reply = first.Reply(), second_reply = second.Reply();
    const std::string file = ReadHostFile(report), kept = ReadHostFile(backup);
    EXPECT_TRUE(file == "the original" || kept == "the original") << file << " / " << kept;
    // An empty reply claims success, so the file must hold that stream. As a and b differ, two
    // empty replies cannot both pass: at most one store may succeed, and a refused stream may be
    // in neither file.
    for (const auto& [reply, data] : {std::pair{first_reply, a}, std::pair{second_reply, b}}) {
      if (reply.empty()) {
        EXPECT_EQ(file, data);
      } else {
        EXPECT_EQ(Visible(reply), "&");
        EXPECT_NE(file, data);
        EXPECT_NE(kept, data);
      }
    }
  }
}

}  // namespace
}  // namespace torbel::files_e2e
