// SPDX-License-Identifier: GPL-3.0-or-later
// get and put: one file as a raw stream ended by Ctrl-Z (L and S).
#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "client/commands.h"
#include "client/exit_status.h"
#include "client/interrupt.h"
#include "client/listing.h"
#include "client/local_file.h"
#include "client/raw_stream.h"
#include "client/ymodem_header.h"

namespace torbel::client {

namespace {

constexpr int kHoldMs = 60000;  // longest XOFF pause of the server that put waits out
constexpr int kCreateMs = 500;  // S answers at once when it cannot create the file
constexpr int kListingMs = 30000;

// Where get stores REMOTE: LOCAL, a file in the folder LOCAL, or "-" for standard output.
std::string LocalTarget(const Args& args) {
  const std::string base = ymodem::SafeBaseName(args[0]);
  if (args.size() < 2) return base;
  if (args[1] != "-" && IsDirectory(args[1]))
    return base.empty() ? "" : PathInFolder(args[1], base);
  return args[1];
}

// The file's size from the server's listing of its name: a raw stream cannot carry 0x1A, so
// only the size tells a complete stream from one that a 0x1A in the file ended. nullopt when
// the listing does not show it (L then reports the missing file).
int LearnSize(Session& session, const std::string& remote, std::optional<uint64_t>& size) {
  size.reset();
  const std::string base = ymodem::SafeBaseName(remote);
  if (base.empty() || remote.find_first_of("*?") != std::string::npos) return exit_status::kOk;
  const int sent = session.Command('D', remote);
  if (sent != exit_status::kOk) return sent;
  std::string listing;
  StreamOptions options;
  options.timeout_ms = kListingMs;
  const Status s = session.link().ReadStream(listing, options);
  if (s != Status::kOk) return session.LineFailure(s, "reading the listing of " + remote);
  const int finished = session.FinishCommand("dir " + remote);
  if (finished != exit_status::kOk) return finished;
  size = SizeInListing(listing, base);
  return exit_status::kOk;
}

int ReportStream(Session& session, const std::string& remote, const StreamInReport& report,
                 Status s) {
  if (s == Status::kInterrupted) {
    PrintError("get " + remote + ": interrupted; the server was told to stop");
    return ExitOfSignal(InterruptSignal());
  }
  if (s != Status::kOk) return session.LineFailure(s, "receiving " + remote);
  // L answers '#' alone, without a Ctrl-Z, for a file it cannot open.
  if (report.alone) {
    return session.ReportResult(std::string(1, static_cast<char>(*report.alone)), "get " + remote);
  }
  if (report.output_failed && !report.output_closed) {
    PrintError("get " + remote + ": the local file could not be written");
    return exit_status::kLocal;
  }
  return session.FinishCommand("get " + remote);
}

int Fetch(Session& session, const std::string& remote, int out_fd) {
  std::optional<uint64_t> size;
  const int learned = LearnSize(session, remote, size);
  if (learned != exit_status::kOk) return learned;
  const int sent = session.Command('L', remote);
  if (sent != exit_status::kOk) return sent;
  session.progress().Start(remote, size.value_or(0));
  StreamInReport report;
  const Status s =
      ReceiveStream(session.link(), out_fd, StreamInOptions{}, session.progress(), report);
  session.progress().Finish();
  if (s == Status::kOk && report.only &&
      !WriteAll(out_fd, std::string(1, static_cast<char>(*report.only)))) {
    report.output_failed = true;
    report.output_closed = errno == EPIPE;
  }
  const int status = ReportStream(session, remote, report, s);
  if (status != exit_status::kOk || report.output_closed) return status;
  if (size && report.bytes < *size) {
    PrintError("get " + remote + ": the stream ended after " + std::to_string(report.bytes) +
               " of " + std::to_string(*size) +
               " bytes: the file holds the byte 0x1A, which ends a raw stream; what came is "
               "kept; fetch the whole file with yget");
    return exit_status::kShortStream;
  }
  return exit_status::kOk;
}

}  // namespace

int RunGet(Session& session, const Args& all) {
  const Args args = Positional(all);
  const std::string target = LocalTarget(args);
  if (target.empty()) {
    PrintError("get: give a local name for " + args[0]);
    return exit_status::kUsage;
  }
  if (target == "-") return Fetch(session, args[0], STDOUT_FILENO);
  if (!HasFlag(all, "-f") && Replaces(target)) {
    PrintError("get: skipped " + args[0] + ": " + target + " exists (-f replaces it)");
    return exit_status::kLocal;
  }
  PartFile file;
  std::string error;
  if (!file.Create(target, error)) {
    PrintError("get: " + error);
    return exit_status::kLocal;
  }
  const int status = Fetch(session, args[0], file.fd());
  if (status != exit_status::kOk && status != exit_status::kShortStream) return status;
  if (!file.Commit(std::nullopt, std::nullopt, error)) {
    PrintError("get: " + error);
    return exit_status::kLocal;
  }
  return status;
}

int RunPut(Session& session, const Args& args) {
  if (args[0] == "-" && args.size() < 2) {
    PrintError("put: give the name to store standard input under: put - NAME");
    return exit_status::kUsage;
  }
  // Without REMOTE the local file's own name; only the last part of REMOTE must be 8.3, which
  // may keep a drive and folders.
  std::string remote = args.size() > 1 ? args[1] : ymodem::SafeBaseName(args[0]);
  const std::string base = ymodem::SafeBaseName(remote);
  const std::optional<std::string> dos = ymodem::DosName(base);
  if (!dos) {
    const std::string suggested =
        remote.substr(0, remote.size() - base.size()) + ymodem::SuggestDosName(base);
    PrintError("put: " + (remote.empty() ? args[0] : remote) +
               " is not a DOS 8.3 name; store it as " + suggested + " with: put " +
               ShellWord(args[0]) + " " + ShellWord(suggested));
    return exit_status::kUsage;
  }
  if (args.size() < 2) remote = *dos;
  LocalFile local;
  std::string error;
  if (!ReadLocalFile(args[0], local, error)) {
    PrintError("put: " + error);
    return exit_status::kLocal;
  }
  if (local.data.find('\x1A') != std::string::npos) {
    PrintError("put: " + args[0] +
               " holds the byte 0x1A (Ctrl-Z), which ends a raw stream; send it with yput");
    return exit_status::kLocal;
  }
  const int sent = session.Command('S', remote);
  if (sent != exit_status::kOk) return sent;
  // A refusal comes before any data; data sent to a server back in its command loop would be
  // taken for requests.
  std::optional<uint8_t> early;
  const Status e = session.link().ReadResult(early, kCreateMs);
  if (e != Status::kOk) return session.LineFailure(e, "waiting for the server to create " + remote);
  if (early)
    return session.ReportResult(std::string(1, static_cast<char>(*early)), "put " + remote);
  session.progress().Start(remote, local.data.size());
  StreamOutReport report;
  const Status s =
      SendStream(session.link(), local.data, kCommandBaud, kHoldMs, session.progress(), report);
  session.progress().Finish();
  if (s == Status::kInterrupted) {
    // S stores what came before its Ctrl-Z; without one it would wait for more first.
    AcknowledgeInterrupt();
    session.link().SendBytes(std::string_view("\x1A", 1));
    PrintError("put " + remote + ": interrupted; the server keeps the first " +
               std::to_string(report.sent) + " bytes as " + remote);
    return ExitOfSignal(InterruptSignal());
  }
  if (s != Status::kOk) return session.LineFailure(s, "sending " + args[0]);
  if (report.reply)
    return session.ReportResult(std::string(1, static_cast<char>(*report.reply)), "put " + remote);
  return session.FinishCommand("put " + remote);
}

}  // namespace torbel::client
