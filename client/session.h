// SPDX-License-Identifier: GPL-3.0-or-later
// One open line to the server: the driver, the port's name for messages, the progress bar, and
// the steps every command shares (asking for attention, sending the request, reading and
// explaining the reply). Operations return the client's exit status and print their own errors.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/device_link.h"
#include "client/progress.h"

namespace torbel::client {

constexpr unsigned kCommandBaud = 19200;
constexpr unsigned kTransferBaud = 38400;
constexpr size_t kArgumentRoom = 80;  // the server keeps no more of an argument line
constexpr int kEnquireMs = 3000;

// Prints "torbel-client: " and the text on standard error, control bytes in caret notation.
void PrintError(const std::string& text);
// Bytes for a message: quoted text when printable, otherwise the first few in hex, with the count.
std::string DescribeBytes(std::string_view bytes);

class Session {
 public:
  Session(std::unique_ptr<DevicePort> port, std::string port_path, bool show_progress)
      : link_(std::move(port)), port_path_(std::move(port_path)), progress_(show_progress) {}

  DeviceLink& link() { return link_; }
  Progress& progress() { return progress_; }
  const std::string& port_path() const { return port_path_; }

  // An argument line the server can take whole: at most 80 bytes, no control characters.
  static bool ArgumentFits(std::string_view argument, std::string& why);
  // ENQ, then `request` once the server has acknowledged it. A PC still in a YMODEM transfer
  // (an earlier client was killed in one) is told so, the transfer ended with the cancel
  // sequence, and ENQ sent again.
  int Request(std::string_view request);
  // Request, then the one byte that answers it (C's speed digit, YE's result).
  int Query(std::string_view request, uint8_t& answer, const std::string& what);
  // ENQ, the letter, the argument line and CR.
  int Command(char letter, std::string_view argument);
  // The exit status for a failure of the line, printed with what was going on.
  int LineFailure(Status status, const std::string& during);
  // Reads the reply of a command that ends with a result (or nothing) and explains it.
  int FinishCommand(const std::string& what);
  // The result in `reply` (empty: success) as an exit status, explained on failure. A reply
  // that is no result code does not fit the request: kLine, saying what came. `any_byte`: the
  // reply is YE's byte, where a byte without a meaning has its own status.
  int ReportResult(std::string_view reply, const std::string& what, bool any_byte = false);
  // Reports a reply that does not fit the request: one line with what came, kLine.
  int Unexpected(std::string_view reply, const std::string& what);
  // Asks C: kTransferBaud when the server switches for YMODEM, kCommandBaud in slow mode.
  int TransferSpeed(unsigned& baud);
  // Changes the line speed once `sent` bytes at the current speed have left the port.
  int SwitchBaud(unsigned baud, size_t sent);

 private:
  DeviceLink link_;
  std::string port_path_;
  Progress progress_;
  // Ends the transfer the PC is still in, as the device that started it would have.
  Status EndStaleTransfer(Status seen);

  unsigned baud_ = kCommandBaud;
};

}  // namespace torbel::client
