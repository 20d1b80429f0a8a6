// SPDX-License-Identifier: GPL-3.0-or-later
// The built server and the built client as child processes, each on its own pseudo-terminal,
// joined by a relay in the test that records what the client sends. The server's start folder
// is its drive C:, its keyboard a pipe. Every wait is bounded; children still running at the
// end are killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace torbel::client_test {

struct ClientRun {
  int status = -1;        // exit status; -1 when it had to be killed
  std::string out;        // standard output
  std::string err;        // standard error
  std::string to_server;  // every byte the client sent on the line
  bool saw_xoff_then_xon = false;
};

// What the client's standard input is: a pipe holding `RunOptions::input`, closed, the write
// end of a pipe whose read end the client holds too (never readable, never at its end), or a
// pseudo-terminal opened for writing only.
enum class Stdin { kPipe, kClosed, kPipeWriteEnd, kTerminalWriteOnly };

struct RunOptions {
  std::string cwd;                      // the client's working folder
  int pipe_size = 0;                    // when set, standard output is a pipe this small
  bool hold_output_until_xoff = false;  // read the client's output only after its XOFF
  std::string input;                    // standard input (the prompt's lines)
  Stdin stdin_kind = Stdin::kPipe;
  int timeout_ms = 60000;
  std::map<std::string, std::string> env;
  size_t signal_after = 0;     // when set, `signal` goes to the client once this many bytes
  int signal = 0;              //   came from the server during the run
  size_t corrupt_at = 0;       // when set, the server's byte at this offset reaches the client
                               //   inverted
  size_t close_out_after = 0;  // when set, standard output is closed once this much was read
};

// How the two programs reach each other: over pseudo-terminals, or over TCP on 127.0.0.1 with
// the server listening (COM1 on tcp-listen:, the client on tcp:) or connecting (COM1 on tcp:,
// the client on tcp-listen:). The relay sits between them in every case.
enum class Transport { kPty, kServerListens, kServerConnects };
// The transport of this test program, chosen when it is built.
Transport RigTransport();

class Rig {
 public:
  // Starts the server with `server_args` (and -q) and waits until it is ready.
  // `drive_suffix` is appended to TORBEL_DRIVE_C (":ro" for a write-protected drive).
  explicit Rig(const std::vector<std::string>& server_args = {},
               const std::map<std::string, std::string>& env = {},
               const std::string& drive_suffix = "");
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool ready() const { return ready_; }
  // The server's drive C: and a scratch folder for the client.
  const std::string& drive() const { return drive_; }
  const std::string& local() const { return local_; }
  // What the client's port name starts with ("/dev/pts/", "tcp:127.0.0.1:", ...).
  std::string port_prefix() const;
  // Runs torbel-client -p <its port> with `args`.
  ClientRun Run(const std::vector<std::string>& args, const RunOptions& options = {});
  // ESC at the server's keyboard; its exit status (-1 after a time-out).
  int Stop();

 private:
  std::string OpenLines();  // the lines of the transport; returns the server's TORBEL_COM1
  bool AttachServer(const std::string& console);

  pid_t server_ = -1;
  int keys_ = -1;                    // the server's stdin
  int console_ = -1;                 // the server's stdout
  int server_line_ = -1;             // master of the server's COM1
  int client_line_ = -1;             // master of the client's port
  int client_hold_ = -1;             // the client port held open between runs
  int client_listener_ = -1;         // where the client connects to the relay (server listens)
  int server_listener_ = -1;         // where the server connects to the relay (server connects)
  uint16_t client_listen_port_ = 0;  // where the client listens (server connects)
  Transport transport_ = RigTransport();
  std::string client_port_;
  std::string root_, drive_, local_;
  std::map<std::string, std::string> env_;
  bool ready_ = false;
};

// Writes a file (with its modification time, when given); reads one whole.
void WriteFile(const std::string& path, const std::string& data, long mtime = -1);
std::string ReadFile(const std::string& path);
long FileTime(const std::string& path);
bool Exists(const std::string& path);

}  // namespace torbel::client_test
