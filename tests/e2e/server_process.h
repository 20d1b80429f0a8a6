// SPDX-License-Identifier: GPL-3.0-or-later
// The built torbel running as a child process: its COM1 on a pseudo-terminal whose master the
// test holds (or whatever TORBEL_COM1 the test gives), its console on a second pseudo-terminal,
// its start folder a fresh temporary folder, its lock files in another (TORBEL_LOCK_DIR). Every
// wait is bounded; a server still running when the object goes is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/device_link.h"

namespace torbel::e2e {

struct ServerSetup {
  std::vector<std::string> args;
  // Extra environment; TORBEL_COM1 defaults to the line's slave.
  std::map<std::string, std::string> env;
  // Standard input at its end from the start (no keyboard) instead of the console terminal.
  bool no_keyboard = false;
  // The program to run; empty for the server this tree built.
  std::string binary = {};
  // Standard output into a pipe that the test reads when it chooses (console_pipe()) instead of
  // the console terminal; the keyboard stays the terminal.
  bool output_to_pipe = false;
  // When set, an existing file that the line's slave is bound onto in the server's own mount
  // namespace, and its TORBEL_COM1: a tty outside /dev/pts, as a real serial device is. Needs
  // the right to mount (see CanBindLine).
  std::string line_as = {};
};

class ServerProcess {
 public:
  explicit ServerProcess(const ServerSetup& setup);
  // Whether this process may give a child its own mount namespace and bind files there.
  static bool CanBindLine();
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until the console shows `text` (carriage returns removed); false after `timeout`.
  bool WaitForConsole(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the console showed so far, carriage returns removed.
  const std::string& console() const { return console_; }
  // Types at the PC's keyboard.
  void Type(const std::string& keys);
  // Waits for the server to end; its exit status, -1 after `timeout` (the server is then killed),
  // or 128 + the signal that ended it.
  int WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int sig);

  // The device's end of COM1, through the line's master.
  client::DeviceLink& device() { return *device_; }
  int line_master() const { return line_master_; }
  int console_master() const { return console_master_; }
  // The reading end of standard output when it goes to a pipe, or -1.
  int console_pipe() const { return console_pipe_; }
  const std::string& folder() const { return folder_; }
  const std::string& lock_folder() const { return lock_folder_; }
  pid_t pid() const { return pid_; }

 private:
  void ReadConsole(int timeout_ms);

  pid_t pid_ = -1;
  int status_ = -1;
  int line_master_ = -1;
  int console_master_ = -1;
  int console_pipe_ = -1;
  std::string folder_;
  std::string lock_folder_;
  std::string console_;
  std::unique_ptr<client::DeviceLink> device_;
};

// The whole of a host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);

}  // namespace torbel::e2e
