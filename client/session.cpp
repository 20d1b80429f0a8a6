// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/session.h"

#include <cstdio>

#include "client/exit_status.h"
#include "client/interrupt.h"
#include "client/reply.h"
#include "client/shown_text.h"
#include "client/ymodem_transfer.h"

namespace torbel::client {

namespace {

// Two cancel sequences of the PC after 5 s of quiet each, and what it still sends first.
constexpr int kStaleTransferLimitS = 30;

}  // namespace

void PrintError(const std::string& text) {
  // Messages quote names and bytes that came from the PC.
  std::fprintf(stderr, "torbel-client: %s\n", Shown(text).c_str());
}

// Printable means 1 to 40 bytes, all from 0x20 to 0x7E: OK comes out in quotes, a single 0x07 as
// "1 byte 07". Ten bytes with a control byte among them give "10 bytes", the first eight in hex
// and " ...".
std::string DescribeBytes(std::string_view bytes) {
  constexpr size_t kShown = 8;
  bool printable = !bytes.empty() && bytes.size() <= 40;
  for (char c : bytes) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) {
    std::string quoted;
    quoted.reserve(bytes.size() + 2);
    quoted.push_back('"');
    quoted.append(bytes);
    quoted.push_back('"');
    return quoted;
  }
  std::string text = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    char hex[8];
    // Without the cast a signed char of 0x80 or more would be widened with its sign and print as
    // FFFFFF80 instead of 80.
    std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(bytes[i]));
    text += hex;
  }
  if (bytes.size() > kShown) text += " ...";
  return text;
}

bool Session::ArgumentFits(std::string_view argument, std::string& why) {
  if (argument.size() > kArgumentRoom) {
    why = "an argument may have at most 80 characters";
    return false;
  }
  for (char c : argument) {
    // The cast keeps bytes from 0x80 up acceptable; as signed chars they would be negative and
    // count as control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      why = "an argument cannot hold control characters";
      return false;
    }
  }
  return true;
}

Status Session::EndStaleTransfer(Status seen) {
  PrintError(seen == Status::kInTransfer
                 ? "the PC is still in a YMODEM transfer; ending it with the cancel sequence"
                 : "the line does not fall quiet: the PC may still be sending a YMODEM batch; "
                   "ending it with the cancel sequence");
  // A PC in a batch send runs its own cancel sequence twice, each after about 5 s of quiet.
  ymodem::CancelAndDrain(link_, kStaleTransferLimitS, 2);
  // After Ctrl-C no further ENQ goes out; the caller reports the interrupt. Otherwise this ENQ
  // decides whether the cancelling worked, as the result of the drain is not looked at.
  if (InterruptPending()) return Status::kInterrupted;
  return link_.Enquire(kEnquireMs);
}

int Session::Request(std::string_view request) {
  Status s = link_.Enquire(kEnquireMs);
  // Tried once only: if the server is still busy after the cancel sequence, the second status is
  // reported as a line failure.
  if (s == Status::kInTransfer || s == Status::kBusy) s = EndStaleTransfer(s);
  if (s != Status::kOk) return LineFailure(s, "asking for attention");
  const Status r = link_.SendBytes(request);
  return r == Status::kOk ? exit_status::kOk : LineFailure(r, "sending the request");
}

int Session::Command(char letter, std::string_view argument) {
  std::string why;
  // Checked before anything is sent, so a refused argument leaves the line untouched. Exactly 80
  // bytes still fit, as the letter and the CR are not counted.
  if (!ArgumentFits(argument, why)) {
    PrintError(why);
    return exit_status::kUsage;
  }
  std::string request(1, letter);
  request.append(argument);
  request.push_back(static_cast<char>(byte::kCr));
  return Request(request);
}

int Session::LineFailure(Status status, const std::string& during) {
  if (status == Status::kNoAck) {
    PrintError("no answer from the server on " + port_path_);
    return exit_status::kNoAnswer;
  }
  if (status == Status::kInterrupted) {
    PrintError("interrupted while " + during);
    // The signal is read but left pending, so that the prompt's loop can still tell Ctrl-C, which
    // it clears, from a signal that ends the client.
    return ExitOfSignal(InterruptSignal());
  }
  PrintError(port_path_ + ": " + StatusText(status) + " while " + during);
  return status == Status::kIoError ? exit_status::kPort : exit_status::kLine;
}

int Session::FinishCommand(const std::string& what) {
  std::string reply;
  const Status s = CollectReply(link_, ReplyOptions{}, reply);
  if (s != Status::kOk) return LineFailure(s, "waiting for the result");
  return ReportResult(reply, what);
}

int Session::ReportResult(std::string_view reply, const std::string& what, bool any_byte) {
  if (reply.empty()) return exit_status::kOk;
  const auto code = static_cast<uint8_t>(reply[0]);
  // More than one byte can arrive even for a plain result, because CollectReply adds whatever
  // comes before the ACK; that is never taken for a result code.
  if (reply.size() > 1 || (!any_byte && MeaningOfResult(code) == nullptr)) {
    return Unexpected(reply, what);
  }
  PrintError(what + ": " + DescribeResult(code));
  return ExitOfResult(code);
}

int Session::Unexpected(std::string_view reply, const std::string& what) {
  PrintError(what + ": the server's reply does not fit the request: " + DescribeBytes(reply));
  return exit_status::kLine;
}

// `answer` counts only when kOk is returned. No ENQ follows the byte, so the caller judges its
// value.
int Session::Query(std::string_view request, uint8_t& answer, const std::string& what) {
  const int sent = Request(request);
  if (sent != exit_status::kOk) return sent;
  const Status s = link_.ReadByte(answer, kEnquireMs);
  return s == Status::kOk ? exit_status::kOk : LineFailure(s, what);
}

int Session::TransferSpeed(unsigned& baud) {
  uint8_t digit = 0;
  const int asked = Query("C", digit, "asking for the speed");
  if (asked != exit_status::kOk) return asked;
  if (digit != '3' && digit != '1') {
    return Unexpected(std::string(1, static_cast<char>(digit)), "speed query");
  }
  baud = digit == '3' ? kTransferBaud : kCommandBaud;
  return exit_status::kOk;
}

int Session::SwitchBaud(unsigned baud, size_t sent) {
  // Nothing is waited for or set when the speed stays the same, so callers need not compare first.
  if (baud == baud_) return exit_status::kOk;
  // The speed changes at once, also for bytes still in the UART: let them go first (11 bits a
  // byte with 8N2), with a margin for the driver.
  const int drain_ms = static_cast<int>(sent * 11 * 1000 / baud_) + 10;
  if (!SleepMs(drain_ms)) return LineFailure(Status::kInterrupted, "changing the line speed");
  const Status s = link_.SetBaud(baud);
  if (s != Status::kOk) return LineFailure(s, "changing the line speed");
  // Recorded only after the port took the speed: a failed change can be tried again without the
  // check at the top skipping it, and the next drain time uses the speed last set.
  baud_ = baud;
  return exit_status::kOk;
}

}  // namespace torbel::client
