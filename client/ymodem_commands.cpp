// SPDX-License-Identifier: GPL-3.0-or-later
// yget and yput: YMODEM batches (YS and YR) at the transfer speed, then the result by YE.
#include <cstdio>
#include <string>

#include "client/commands.h"
#include "client/exit_status.h"
#include "client/interrupt.h"
#include "client/local_file.h"
#include "client/ymodem_header.h"
#include "client/ymodem_receiver.h"
#include "client/ymodem_sender.h"

namespace torbel::client {

namespace {

// After a batch the PC waits 500 ms before it goes back to 19200 baud.
constexpr int kBackToCommandSpeedMs = 700;

int TransferExit(ymodem::TransferEnd end) {
  switch (end) {
    case ymodem::TransferEnd::kDone:
      return exit_status::kOk;
    case ymodem::TransferEnd::kLocalError:
      return exit_status::kLocal;
    case ymodem::TransferEnd::kLineError:
      return exit_status::kPort;
    case ymodem::TransferEnd::kInterrupted:
      return ExitOfSignal(InterruptSignal());
    default:
      return exit_status::kTransfer;
  }
}

// Back at the command speed, asks YE. When the PC ended the batch, its result says why (a
// write-protected disk, say); otherwise this side's reason is told first and its status wins
// where this side gave the batch up (a damaged streamed block, Ctrl-C).
// `fetching` for yget, whose '#' can follow files that came.
int Conclude(Session& session, const ymodem::TransferOutcome& outcome, const std::string& what,
             bool fetching) {
  using ymodem::TransferEnd;
  const bool by_pc = outcome.end == TransferEnd::kCancelledByPc;
  const bool ours = outcome.end == TransferEnd::kDamaged ||
                    outcome.end == TransferEnd::kInterrupted ||
                    outcome.end == TransferEnd::kLocalError;
  if (outcome.end != TransferEnd::kDone && !by_pc) PrintError(what + ": " + outcome.message);
  // Also after a further Ctrl-C the line goes back to the command speed for the next command.
  const bool waited = SleepMs(kBackToCommandSpeedMs);
  if (!waited) AcknowledgeInterrupt();
  const int back = session.SwitchBaud(kCommandBaud, 0);
  if (back != exit_status::kOk) return back;
  if (!waited) return ExitOfSignal(InterruptSignal());
  if (outcome.end == TransferEnd::kInterrupted) return TransferExit(outcome.end);
  uint8_t result = 0;
  const int asked = session.Query("YE", result, "asking for the transfer result");
  if (asked != exit_status::kOk) return asked;
  // After YS, '#' once files have come means that the PC left out some that match (one it could
  // not open or announce); its console names them.
  const size_t came = outcome.files.size() + outcome.skipped.size();
  if (fetching && result == protocol::kNoSuchFile && came != 0 && !ours) {
    PrintError(what + ": the server sent " + std::to_string(came) +
               (came == 1 ? " file" : " files") +
               " and left out others that match (its console names them)");
    return exit_status::kPartBatch;
  }
  if (result != 0 && !ours) {
    return session.ReportResult(std::string(1, static_cast<char>(result)), what, true);
  }
  if (by_pc) PrintError(what + ": " + outcome.message);
  return TransferExit(outcome.end);
}

// C, then the request, then the transfer speed when the server uses it.
int Start(Session& session, const std::string& request, unsigned& baud) {
  int status = session.TransferSpeed(baud);
  if (status == exit_status::kOk) status = session.Request(request);
  if (status == exit_status::kOk) status = session.SwitchBaud(baud, request.size());
  return status;
}

// Streaming by default where the line cannot damage a byte: a pseudo-terminal or a socket.
bool Streams(Session& session, const Args& args) {
  if (HasFlag(args, "--stream")) return true;
  if (HasFlag(args, "--no-stream")) return false;
  return session.link().port().IsVirtual();
}

// One argument of yput, FILE or FILE=NAME, as the file to send; false when it is refused.
bool Outgoing(const std::string& argument, std::vector<ymodem::OutgoingFile>& files, int& status) {
  const size_t equals = argument.rfind('=');
  const std::string path = argument.substr(0, equals);
  std::string name =
      equals == std::string::npos ? ymodem::SafeBaseName(path) : argument.substr(equals + 1);
  const std::optional<std::string> dos = ymodem::DosName(ymodem::SafeBaseName(name));
  if (!dos) {
    const std::string suggested = ymodem::SuggestDosName(name);
    PrintError("yput: skipped " + path + ": " + (name.empty() ? path : name) +
               " is not a DOS 8.3 name; store it as " + suggested + " with: yput " +
               ShellWord(path + "=" + suggested));
    status = exit_status::kUsage;
    return false;
  }
  // Standard input is read whole (its size is known only at its end); a file is read as it is
  // sent, and its size now is the one announced.
  LocalFile local;
  auto source = std::make_shared<FileSource>();
  std::string error;
  const bool ok = path == "-" ? ReadLocalFile(path, local, error) : source->Open(path, error);
  if (!ok) {
    PrintError("yput: skipped " + error);
    if (status == exit_status::kOk) status = exit_status::kLocal;
    return false;
  }
  // The name keeps its drive and folders; only its last part must be 8.3.
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (path == "-") {
    files.push_back({name, std::move(local.data), local.mtime, nullptr});
  } else {
    files.push_back({name, std::string(), source->mtime(), std::move(source)});
  }
  return true;
}

}  // namespace

int RunYget(Session& session, const Args& all) {
  const Args args = Positional(all);
  ymodem::ReceiveOptions options;
  options.dir = args.size() > 1 ? args[1] : std::string();
  options.pattern = args[0];
  if (options.dir == "-") {
    PrintError(
        "yget: - cannot take the files: YMODEM names its own files; give a folder for "
        "them, or use get REMOTE - for one file on standard output");
    return exit_status::kUsage;
  }
  options.overwrite = HasFlag(all, "-f");
  options.stream = Streams(session, all);
  std::string why;
  if (!Session::ArgumentFits(args[0], why)) {
    PrintError("yget: " + why);
    return exit_status::kUsage;
  }
  if (!options.dir.empty() && !MakeFolders(options.dir, why)) {
    PrintError("yget: " + options.dir + " is not a folder and cannot be made one: " + why);
    return exit_status::kLocal;
  }
  unsigned baud = kCommandBaud;
  const int started = Start(session, "YS" + args[0] + "\r", baud);
  if (started != exit_status::kOk) return started;
  const ymodem::TransferOutcome outcome =
      ymodem::ReceiveBatch(session.link(), options, session.progress());
  for (const std::string& skipped : outcome.skipped) PrintError("yget: skipped " + skipped);
  const int status = Conclude(session, outcome, "yget " + args[0], true);
  if (status == exit_status::kOk && !outcome.skipped.empty()) return exit_status::kLocal;
  return status;
}

int RunYput(Session& session, const Args& args) {
  std::vector<ymodem::OutgoingFile> files;
  int refused = exit_status::kOk;
  for (const std::string& argument : args) Outgoing(argument, files, refused);
  if (files.empty()) return refused;
  unsigned baud = kCommandBaud;
  const int started = Start(session, "YR", baud);
  if (started != exit_status::kOk) return started;
  const ymodem::TransferOutcome outcome =
      ymodem::SendBatch(session.link(), files, session.progress());
  const int status = Conclude(session, outcome, "yput", false);
  return status == exit_status::kOk ? refused : status;
}

}  // namespace torbel::client
