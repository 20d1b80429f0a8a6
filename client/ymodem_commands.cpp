// yget and yput: YMODEM batches (YS and YR) at the transfer speed, then the result by YE.
#include <chrono>
#include <cstdio>
#include <thread>

#include "client/commands.h"
#include "client/exit_status.h"
#include "client/local_file.h"
#include "client/ymodem_header.h"
#include "client/ymodem_receiver.h"
#include "client/ymodem_sender.h"

namespace torbel::client {

namespace {

// After a batch the PC waits 500 ms before it goes back to 19200 baud.
constexpr auto kBackToCommandSpeed = std::chrono::milliseconds(700);

int TransferExit(ymodem::TransferEnd end) {
  switch (end) {
    case ymodem::TransferEnd::kDone:
      return exit_status::kOk;
    case ymodem::TransferEnd::kLocalError:
      return exit_status::kLocal;
    case ymodem::TransferEnd::kLineError:
      return exit_status::kPort;
    default:
      return exit_status::kTransfer;
  }
}

// Back at the command speed, asks YE; the PC's result decides unless it reports success for a
// batch that this side gave up.
int Conclude(Session& session, const ymodem::TransferOutcome& outcome, const std::string& what) {
  if (outcome.end != ymodem::TransferEnd::kDone) PrintError(what + ": " + outcome.message);
  std::this_thread::sleep_for(kBackToCommandSpeed);
  const int back = session.SwitchBaud(kCommandBaud, 0);
  if (back != exit_status::kOk) return back;
  uint8_t result = 0;
  const Status s = session.link().QueryTransferResult(result, kEnquireMs);
  if (s != Status::kOk) return session.LineFailure(s, "asking for the transfer result");
  if (result != 0) return session.ReportResult(std::string(1, static_cast<char>(result)), what);
  return TransferExit(outcome.end);
}

// C, then the request, then the transfer speed when the server uses it.
int Start(Session& session, const std::string& request, unsigned& baud) {
  int status = session.TransferSpeed(baud);
  if (status == exit_status::kOk) status = session.Request(request);
  if (status == exit_status::kOk) status = session.SwitchBaud(baud, request.size());
  return status;
}

}  // namespace

int RunYget(Session& session, const Args& args) {
  const std::string dir = args.size() > 1 ? args[1] : std::string();
  if (!dir.empty() && !IsDirectory(dir)) {
    PrintError("yget: " + dir + " is not a folder");
    return exit_status::kLocal;
  }
  std::string why;
  if (!Session::ArgumentFits(args[0], why)) {
    PrintError("yget: " + why);
    return exit_status::kUsage;
  }
  unsigned baud = kCommandBaud;
  const int started = Start(session, "YS" + args[0] + "\r", baud);
  if (started != exit_status::kOk) return started;
  const ymodem::TransferOutcome outcome =
      ymodem::ReceiveBatch(session.link(), dir, session.progress());
  return Conclude(session, outcome, "yget " + args[0]);
}

int RunYput(Session& session, const Args& args) {
  std::vector<ymodem::OutgoingFile> files;
  for (const std::string& path : args) {
    LocalFile local;
    std::string error;
    if (!ReadLocalFile(path, local, error)) {
      PrintError("yput: " + error);
      return exit_status::kLocal;
    }
    const std::optional<std::string> name = ymodem::DosName(ymodem::SafeBaseName(path));
    if (!name) {
      PrintError("yput: " + path + " is not a DOS 8.3 name; rename it first");
      return exit_status::kUsage;
    }
    files.push_back({*name, std::move(local.data), local.mtime});
  }
  unsigned baud = kCommandBaud;
  const int started = Start(session, "YR", baud);
  if (started != exit_status::kOk) return started;
  const ymodem::TransferOutcome outcome =
      ymodem::SendBatch(session.link(), files, session.progress());
  return Conclude(session, outcome, "yput");
}

}  // namespace torbel::client
