// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the built server over a pseudo-terminal against lrzsz's sb and rb: the server runs on
// the slave as COM1, the device's side (this harness, then sb or rb) uses the master.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace torbel::e2e {

namespace fs = std::filesystem;

// A pty pair in raw mode; the master is the device's end of the line.
class PtyLine {
 public:
  PtyLine();
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }
  // Opens the slave end raw, for a program of the device's side on it; the caller closes it.
  int OpenSlave();
  // Sets the speed the line shows on both ends (a pty carries data at any speed).
  void SetSpeed(unsigned baud);

  void Send(const std::string& bytes);
  // One byte within `seconds`, or -1.
  int ReadByte(double seconds);
  // Drops what arrives until the line has been quiet for `seconds`.
  void Drain(double seconds);
  // ENQ answered by ACK within a few seconds, once the server has set up the line.
  bool Attention();
  // True once the line shows the server's 8N2 settings, within `seconds`.
  bool ServerHasTheLine(double seconds);
  // YE: the result byte of the last transfer, or -1 when none came.
  int LastTransferResult();

 private:
  int master_ = -1;
  std::string slave_;
};

// The server, started in `folder` (drive C:) with COM1 on the pty's slave and TZ=UTC; ended by
// ESC on its standard input. A file-size limit (with SIGXFSZ ignored) makes its writes past
// that size fail as on a full disk.
class ServerProcess {
 public:
  ServerProcess(const std::string& binary, const std::string& port, const fs::path& folder,
                rlim_t file_size_limit = RLIM_INFINITY);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // CPU seconds the server has used so far (from /proc).
  double CpuSeconds() const;

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
};

struct ChildRun {
  bool finished = false;  // exited within the time allowed (otherwise killed)
  int status = -1;        // exit status when it exited normally
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
};

// A program with standard input and output on `fd`, run in `folder`.
class LineChild {
 public:
  LineChild(const std::vector<std::string>& argv, int fd, const fs::path& folder);
  // Waits for its exit, calling `watch` every few milliseconds; kills it after `timeout` seconds
  // from its start.
  ChildRun Wait(double timeout, const std::function<void()>& watch = nullptr);

 private:
  pid_t pid_ = -1;
  double start_ = 0;
};

ChildRun RunOnLine(const std::vector<std::string>& argv, int fd, const fs::path& folder,
                   double timeout);

// The system calls of reading and writing a process has made, from /proc.
uint64_t ReadWriteCalls(pid_t pid);

// A new, empty folder under the system's temporary folder.
fs::path MakeTempFolder(const std::string& prefix);
std::string RandomBytes(size_t n, unsigned seed);
void WriteFile(const fs::path& path, const std::string& data, time_t mtime);
std::string ReadFile(const fs::path& path);
time_t ModificationTime(const fs::path& path);
double Now();

}  // namespace torbel::e2e
