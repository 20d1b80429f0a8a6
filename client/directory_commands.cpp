// SPDX-License-Identifier: GPL-3.0-or-later
// speed, pwd, cd, del, mkdir, rmdir, dir and result: the requests without file data.
#include <unistd.h>

#include <cstdio>

#include "client/commands.h"
#include "client/exit_status.h"
#include "client/interrupt.h"
#include "client/raw_stream.h"
#include "client/reply.h"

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
  const int sent = session.Command('H', "");
  if (sent != exit_status::kOk) return sent;
  std::string reply;
  ReplyOptions options;
  options.text = true;
  const Status s = CollectReply(session.link(), options, reply);
  if (s != Status::kOk) return session.LineFailure(s, "reading the current directory");
  // A path starts with its drive letter; a single other byte is a result code.
  if (reply.size() == 1 && MeaningOfResult(static_cast<uint8_t>(reply[0])) != nullptr) {
    return session.ReportResult(reply, "pwd");
  }
  if (reply.empty()) {
    PrintError("pwd: the server could not tell its current directory");
    return exit_status::kLine;
  }
  if (!LooksLikePath(reply)) return session.Unexpected(reply, "pwd");
  std::printf("%s\n", reply.c_str());
  return exit_status::kOk;
}

int RunCd(Session& session, const Args& args) {
  return Simple(session, 'H', args[0], "cd " + args[0]);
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
  options.drop_cr = true;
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
  if (report.only && *report.only != '\r') std::fputc(*report.only, stdout);
  std::fflush(stdout);
  // A reader that has seen enough (dir | head) is no failure.
  if (report.output_failed && !report.output_closed) {
    PrintError("dir: standard output failed");
    return exit_status::kLocal;
  }
  return session.FinishCommand("dir");
}

int RunResult(Session& session, const Args&) {
  uint8_t result = 0;
  const Status s = session.link().QueryTransferResult(result, kEnquireMs);
  if (s != Status::kOk) return session.LineFailure(s, "asking for the transfer result");
  if (result == 0) {
    std::printf("the last transfer succeeded\n");
    return exit_status::kOk;
  }
  return session.ReportResult(std::string(1, static_cast<char>(result)), "last transfer", true);
}

}  // namespace torbel::client
