// SPDX-License-Identifier: GPL-3.0-or-later
// speed, pwd, cd, del, mkdir, rmdir, dir and result: the requests without file data.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "client/commands.h"
#include "client/exit_status.h"
#include "client/interrupt.h"
#include "client/raw_stream.h"
#include "client/reply.h"
#include "client/shown_text.h"
#include "protocol/dir_failures.h"

namespace torbel::client {

namespace {

// What H answers: a drive letter, a colon, a backslash and a path without another drive.
bool LooksLikePath(std::string_view reply) {
  if (reply.size() < 3 || reply[0] < 'A' || reply[0] > 'Z' || reply[1] != ':' || reply[2] != '\\') {
    return false;
  }
  for (char c : reply.substr(2)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ':') return false;
  }
  return true;
}

// The last line of a listing that DIR ended with one of its failures, as an exit status with
// its meaning; kOk for a listing. The server's column rule may have turned a blank into a dot.
int ListingFailure(std::string tail, bool named, std::string& meaning) {
  struct Failure {
    const char* text;
    uint8_t code;
    const char* meaning;
  };
  static constexpr Failure kFailures[] = {
      {protocol::kDirFileNotFound, protocol::kNoSuchFile, "no such file"},
      {protocol::kDirNoSuchDrive, protocol::kNoDirectory, "no such drive on the PC"},
      {protocol::kDirNoSuchDirectory, protocol::kNoDirectory, "no such directory"},
  };
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == ' ')) tail.pop_back();
  std::string last = tail.substr(tail.rfind('\n') == std::string::npos ? 0 : tail.rfind('\n') + 1);
  std::replace(last.begin(), last.end(), '.', ' ');
  for (const Failure& f : kFailures) {
    // An empty folder listed without a name is no failure.
    // The drive's line is matched by its start: an earlier server wrote more after it.
    const bool drive = std::string_view(f.text) == protocol::kDirNoSuchDrive;
    const bool match = drive ? last.rfind(f.text, 0) == 0 : last == f.text;
    if (!match || (f.code == protocol::kNoSuchFile && !named)) continue;
    meaning = f.meaning;
    return ExitOfResult(f.code);
  }
  return exit_status::kOk;
}

// What H answers with an empty argument: the current drive and directory.
int CurrentDirectory(Session& session, std::string& path, const std::string& what) {
  const int sent = session.Command('H', "");
  if (sent != exit_status::kOk) return sent;
  ReplyOptions options;
  options.text = true;
  const Status s = CollectReply(session.link(), options, path);
  if (s != Status::kOk) return session.LineFailure(s, "reading the current directory");
  // A path starts with its drive letter; a single other byte is a result code.
  if (path.size() == 1 && MeaningOfResult(static_cast<uint8_t>(path[0])) != nullptr) {
    return session.ReportResult(path, what);
  }
  if (path.empty()) {
    PrintError(what + ": the server could not tell its current directory");
    return exit_status::kLine;
  }
  if (!LooksLikePath(path)) return session.Unexpected(path, what);
  return exit_status::kOk;
}

int Simple(Session& session, char letter, const std::string& argument, const std::string& what) {
  const int sent = session.Command(letter, argument);
  return sent != exit_status::kOk ? sent : session.FinishCommand(what);
}

}  // namespace

int RunSpeed(Session& session, const Args&) {
  unsigned baud = 0;
  const int status = session.TransferSpeed(baud);
  if (status != exit_status::kOk) return status;
  std::printf(baud == kTransferBaud ? "%u baud for YMODEM\n" : "%u baud for YMODEM (slow mode)\n",
              baud);
  return exit_status::kOk;
}

int RunPwd(Session& session, const Args&) {
  std::string path;
  const int status = CurrentDirectory(session, path, "pwd");
  if (status == exit_status::kOk) std::printf("%s\n", path.c_str());
  return status;
}

int RunCd(Session& session, const Args& args) {
  const std::string what = "cd " + args[0];
  const int status = Simple(session, 'H', args[0], what);
  if (status != exit_status::kOk) return status;
  // H with a drive alone answers success whether the drive exists or not: the current
  // directory tells.
  const std::string& target = args[0];
  if (target.size() != 2 || target[1] != ':') return status;
  std::string path;
  const int asked = CurrentDirectory(session, path, what);
  if (asked != exit_status::kOk) return asked;
  if (std::toupper(static_cast<unsigned char>(target[0])) == path[0]) return exit_status::kOk;
  PrintError(what + ": the PC has no drive " + target + "; the current directory stays " + path);
  return ExitOfResult(protocol::kNoDirectory);
}
int RunDel(Session& session, const Args& args) {
  return Simple(session, 'K', args[0], "del " + args[0]);
}
int RunMkdir(Session& session, const Args& args) {
  return Simple(session, 'M', args[0], "mkdir " + args[0]);
}
int RunRmdir(Session& session, const Args& args) {
  return Simple(session, 'X', args[0], "rmdir " + args[0]);
}

int RunDir(Session& session, const Args& args) {
  const std::string argument = args.empty() ? std::string() : args[0];
  const int sent = session.Command('D', argument);
  if (sent != exit_status::kOk) return sent;
  StreamInOptions options;
  options.text = true;
  options.first_byte_ms = 30000;  // the PC runs DIR before the first byte
  StreamInReport report;
  const Status s =
      ReceiveStream(session.link(), STDOUT_FILENO, options, session.progress(), report);
  if (s == Status::kInterrupted) {
    PrintError("dir: interrupted; the server was told to stop");
    return ExitOfSignal(InterruptSignal());
  }
  if (s != Status::kOk) return session.LineFailure(s, "reading the listing");
  // Without a command interpreter the PC sends '?' and then an empty listing.
  if (report.only && *report.only == '?') return session.ReportResult("?", "dir");
  if (report.only && *report.only != '\r') {
    std::fputs(Shown(std::string(1, static_cast<char>(*report.only))).c_str(), stdout);
  }
  std::fflush(stdout);
  // A reader that has seen enough (dir | head) is no failure.
  if (report.output_failed && !report.output_closed) {
    PrintError("dir: standard output failed");
    return exit_status::kLocal;
  }
  const int finished = session.FinishCommand("dir");
  if (finished != exit_status::kOk) return finished;
  std::string meaning;
  const int failed = ListingFailure(report.tail, !argument.empty(), meaning);
  if (failed != exit_status::kOk) {
    PrintError((argument.empty() ? "dir" : "dir " + argument) + ": " + meaning);
  }
  return failed;
}

int RunResult(Session& session, const Args&) {
  uint8_t result = 0;
  const int asked = session.Query("YE", result, "asking for the transfer result");
  if (asked != exit_status::kOk) return asked;
  if (result == 0) {
    std::printf("the last transfer succeeded\n");
    return exit_status::kOk;
  }
  return session.ReportResult(std::string(1, static_cast<char>(result)), "last transfer", true);
}

}  // namespace torbel::client
