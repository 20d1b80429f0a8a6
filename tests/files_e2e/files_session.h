// SPDX-License-Identifier: GPL-3.0-or-later
// A started server whose drive C is a fresh folder DRIVE inside a fresh outer folder (the outer
// one holds what the device must never reach), and the device's requests against it: a request
// is ENQ, ACK, the letter and the argument line, and its answer is everything the server sends
// until the line stays quiet.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/device_link.h"
#include "tests/e2e/server_process.h"

namespace torbel::files_e2e {

class FilesSession {
 public:
  static constexpr int kQuietMs = 600;
  static constexpr int kEnquireMs = 5000;

  // `env` adds to the server's environment (more drives: TORBEL_DRIVE_R, ...).
  explicit FilesSession(std::vector<std::string> args = {"-q"},
                        std::map<std::string, std::string> env = {});
  ~FilesSession();
  FilesSession(const FilesSession&) = delete;
  FilesSession& operator=(const FilesSession&) = delete;

  // True when the server printed its start messages.
  bool started() const { return started_; }
  // ENQ, ACK, letter, argument and CR; false when any step failed.
  bool Request(char letter, std::string_view argument);
  // Every byte the server sends until nothing has come for `quiet_ms`.
  std::string Answer(int quiet_ms = kQuietMs);
  // The answer after a stream the device sent: the server's XOFF and XON, which may still come
  // once the stream has ended, are flow control and left out.
  std::string Reply(int quiet_ms = kQuietMs);
  // Request and Answer in one; "<no ACK>" when the request could not be made.
  std::string Exchange(char letter, std::string_view argument);

  // Sends `data` and the ending Ctrl-Z as a device on the line does: in small pieces at about the
  // line's speed, holding back between the server's XOFF and XON. Other bytes the server sends
  // meanwhile are kept for Answer.
  bool SendStream(std::string_view data);

  client::DeviceLink& device() { return server_->device(); }
  e2e::ServerProcess& server() { return *server_; }
  // Host paths of drive C's root and of the folder around it.
  const std::string& drive() const { return drive_; }
  const std::string& outer() const { return outer_; }

 private:
  std::string outer_;
  std::string drive_;
  std::unique_ptr<e2e::ServerProcess> server_;
  bool started_ = false;
  std::string early_;  // bytes that came while a stream was sent
};

// One request and the exact answer expected for it.
struct Step {
  char letter;
  std::string argument;
  std::string answer;
};

// Runs the steps in order; "" when every answer matched, else one line per mismatch.
std::string RunSteps(FilesSession& session, const std::vector<Step>& steps);

// Control bytes and bytes above 0x7E written as <xx>, for readable failures.
std::string Visible(std::string_view bytes);

// Whole-file helpers on host paths.
void WriteHostFile(const std::string& path, std::string_view data);
// The file's bytes; "<missing>" when it cannot be read.
std::string ReadHostFile(const std::string& path);
bool HostExists(const std::string& path);
// Sorted names of a host folder's entries.
std::vector<std::string> HostEntries(const std::string& folder);

// `size` bytes cycling through every byte value except Ctrl-Z.
std::string AllBytesButCtrlZ(size_t size);

}  // namespace torbel::files_e2e
