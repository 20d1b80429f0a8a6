// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/client/client_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/loopback.h"
#include "tests/e2e/pty_master.h"

namespace torbel::client_test {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0 once the deadline has passed: a negative
// time-out would make poll wait without end.
int LeftMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is there; false at the end or on an error.
bool Drain(int fd, std::string& into) {
  char buffer[8192];
  // One read per call, so at most 8192 bytes; a caller that wants more polls again. EAGAIN and
  // EINTR count as still open, since they say nothing about the end of the line.
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

void Flush(int fd, std::string& pending) {
  if (pending.empty()) return;
  // A short write removes only what went out, and a failed one leaves `pending` whole, so the rest
  // keeps its order for the next try.
  const ssize_t n = write(fd, pending.data(), pending.size());
  if (n > 0) pending.erase(0, static_cast<size_t>(n));
}

[[noreturn]] void Exec(const char* binary, const std::vector<std::string>& args) {
  // The array borrows the strings' storage, so `args` must live until execv has taken over. execv
  // needs the closing null pointer to find the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary, argv.data());
  // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
  // the test process, which would otherwise run or be written twice.
  _exit(127);
}

// The relay between the two lines while the client runs.
struct Relay {
  int server_line, client_line, out, err, console;
  const RunOptions& options;
  pid_t client;
  ClientRun& run;
  std::string to_server, to_client, console_text;
  bool out_open = true, err_open = true, xoff = false, signalled = false;
  size_t from_server = 0;
  // A network client's connection is made when the client has started.
  int client_listener = -1;
  uint16_t client_connect_port = 0;
  bool attached = true;
  bool server_open = true, client_open = true;

  // Step calls this each time until a connection is there. A failed try leaves `client_line`
  // negative and `attached` false, so the next Step tries again.
  void Attach() {
    if (attached) return;
    if (client_listener >= 0) {
      client_line = accept4(client_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } else {
      client_line = e2e::ConnectLoopback(client_connect_port);
    }
    attached = client_line >= 0;
  }

  // The server's bytes on their way: one of them inverted, a signal once enough have come.
  // False at the line's end.
  bool FromServer() {
    // Unsent bytes of earlier reads may still be waiting in `to_client`; starting behind them
    // counts each byte once.
    const size_t before = to_client.size();
    const bool open = Drain(server_line, to_client);
    for (size_t i = before; i < to_client.size(); ++i, ++from_server) {
      // Offsets start at 0 and run on across reads. With `corrupt_at` 5 the sixth byte of the run
      // is inverted, 0x41 becoming 0xBE; 0 means none, so the first byte cannot be chosen.
      if (options.corrupt_at != 0 && from_server == options.corrupt_at) to_client[i] ^= 0xFF;
    }
    // Tested after a whole read, so the signal may come some bytes later than asked: with
    // `signal_after` 100 and a first read of 300 bytes it goes out at 300. `signalled` keeps it to
    // one signal per run.
    if (options.signal_after != 0 && !signalled && from_server >= options.signal_after) {
      kill(client, options.signal);
      signalled = true;
    }
    return open;
  }

  // `xoff` outlives the call, so an XOFF in one read and its XON in a later one still make a pair,
  // while an XON before the first XOFF does not count. Setting `xoff` also releases output that
  // Step holds back.
  void Record(const std::string& bytes) {
    for (char c : bytes) {
      if (c == '\x13') xoff = true;
      if (c == '\x11' && xoff) run.saw_xoff_then_xon = true;
    }
    run.to_server += bytes;
  }

  void Step(int timeout_ms) {
    Attach();
    // The poll below does not watch for the connection, so a long wait here would delay the next
    // Attach.
    if (!attached) timeout_ms = std::min(timeout_ms, 10);  // the client is not there yet
    // Left unread, the client's output fills its pipe, which is what makes the client stop the
    // line. Standard error is read meanwhile.
    const bool read_out = out_open && !(options.hold_output_until_xoff && !xoff);
    const int server_fd = server_open ? server_line : -1;
    const int client_fd = client_open && attached ? client_line : -1;
    // poll skips negative descriptors and reports nothing for them, so the indexes below stay
    // fixed. POLLOUT is asked for only while bytes wait: an idle line is nearly always writable,
    // and poll would return at once each time.
    pollfd p[5] = {{server_fd, static_cast<short>(POLLIN | (to_server.empty() ? 0 : POLLOUT)), 0},
                   {client_fd, static_cast<short>(POLLIN | (to_client.empty() ? 0 : POLLOUT)), 0},
                   {read_out ? out : -1, POLLIN, 0},
                   {err_open ? err : -1, POLLIN, 0},
                   {console, POLLIN, 0}};
    if (poll(p, 5, timeout_ms) <= 0) return;
    // A pty master reads EIO while no slave is open; only a socket really ends.
    const bool sockets = client_listener >= 0 || client_connect_port != 0;
    if ((p[0].revents & POLLIN) && !FromServer()) server_open = !sockets;
    if (p[1].revents & POLLIN) {
      std::string bytes;
      if (!Drain(client_line, bytes)) client_open = !sockets;
      // Recorded before forwarding, so `run.to_server` also holds bytes that the server did not
      // take before the run ended.
      Record(bytes);
      to_server += bytes;
    }
    // Any event counts, not just POLLIN: when the writer has gone, an empty pipe reports only
    // POLLHUP, and the read that returns 0 is what clears `out_open`.
    if (p[2].revents) out_open = Drain(out, run.out);
    if (out_open && options.close_out_after != 0 && run.out.size() >= options.close_out_after) {
      close(out);
      // Tells Run that this end is closed already; closing the number again could hit a descriptor
      // opened since.
      out = -1;
      out_open = false;
    }
    if (p[3].revents) err_open = Drain(err, run.err);
    // Read though no result uses it, because a full console pipe would block the server in the
    // middle of an exchange.
    if (p[4].revents) Drain(console, console_text);
    // Tried without looking at POLLOUT, so bytes read in this step can move on in the same step.
    if (server_open) Flush(server_line, to_server);
    if (client_open && attached) Flush(client_line, to_client);
  }
};

}  // namespace

Rig::Rig(const std::vector<std::string>& server_args, const std::map<std::string, std::string>& env,
         const std::string& drive_suffix)
    : env_(env) {
  std::string pattern = (std::filesystem::temp_directory_path() / "torbel-client-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place. `root_` is set only after that, so the
  // destructor removes nothing when this fails, and `ready_` stays false.
  if (mkdtemp(pattern.data()) == nullptr) return;
  root_ = pattern;
  drive_ = root_ + "/c";
  local_ = root_ + "/local";
  std::filesystem::create_directories(drive_);
  std::filesystem::create_directories(local_);
  // Must come before the fork: the child passes the returned name to the server in its
  // environment.
  std::string server_port = OpenLines();
  int keys[2], console[2];
  if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(console, O_CLOEXEC) != 0) return;
  server_ = fork();
  if (server_ == 0) {
    // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 survive the exec while
    // the pipes' original descriptors close.
    dup2(keys[0], 0);
    dup2(console[1], 1);
    dup2(console[1], 2);
    if (chdir(drive_.c_str()) != 0) _exit(126);
    setenv("TORBEL_COM1", server_port.c_str(), 1);
    setenv("TORBEL_DRIVE_C", (drive_ + drive_suffix).c_str(), 1);
    // The constructor waits for a fixed English sentence, so the server's messages must not follow
    // the user's language.
    setenv("LC_ALL", "C", 1);
    // A catalogue in the user's own configuration folder must not change the server's texts.
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    // Set last and with overwriting on, so a test's own value wins over those above.
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), server_args.begin(), server_args.end());
    Exec(TORBEL_BINARY, args);
  }
  close(keys[0]);
  // With the parent's copy gone, the console reads as ended when the server exits early, and the
  // loop below stops without using up its ten seconds.
  close(console[1]);
  keys_ = keys[1];
  console_ = console[0];
  fcntl(console_, F_SETFL, O_NONBLOCK);
  std::string text;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Its keys come from a pipe, where nobody types ESC: the server says it serves until stopped.
  constexpr char kServing[] = "Serving until stopped.";
  // Searches all the text so far, so a sentence split between two reads is still found.
  while (text.find(kServing) == std::string::npos && Clock::now() < deadline) {
    pollfd p = {console_, POLLIN, 0};
    if (poll(&p, 1, LeftMs(deadline)) > 0 && !Drain(console_, text)) break;
  }
  // The text is passed on because, when the server listens, the port it was given stands in it.
  ready_ = text.find(kServing) != std::string::npos && AttachServer(text);
}

std::string Rig::OpenLines() {
  std::string server_port;
  uint16_t port = 0;
  switch (transport_) {
    case Transport::kPty:
      server_line_ = e2e::OpenPtyMaster(server_port);
      client_line_ = e2e::OpenPtyMaster(client_port_);
      // Held open so that the master does not see a hang-up between two clients.
      client_hold_ = open(client_port_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      return server_port;
    case Transport::kServerListens:
      client_listener_ = e2e::ListenLoopback(port);
      client_port_ = "tcp:127.0.0.1:" + std::to_string(port);
      // Port 0 lets the system pick a free port; AttachServer reads the real number from the
      // server's console.
      return "tcp-listen:127.0.0.1:0";
    case Transport::kServerConnects:
      server_listener_ = e2e::ListenLoopback(port);
      client_listen_port_ = e2e::FreeLoopbackPort();
      // The number is settled here because both sides need it: Run hands it to the client with -p,
      // and Attach connects to it.
      client_port_ = "tcp-listen:127.0.0.1:" + std::to_string(client_listen_port_);
      return "tcp:127.0.0.1:" + std::to_string(port);
  }
  return server_port;
}

// The relay's end of the server's network line: connected to the port the server reports, or
// the server's own connection.
bool Rig::AttachServer(const std::string& console) {
  if (transport_ == Transport::kPty) return true;
  if (transport_ == Transport::kServerConnects) {
    server_line_ = e2e::AcceptWithin(server_listener_, 10000);
    return server_line_ >= 0;
  }
  const std::string marker = "tcp-listen:127.0.0.1:";
  const size_t at = console.find(marker);
  if (at == std::string::npos) return false;
  const int port = std::atoi(console.c_str() + at + marker.size());
  server_line_ = e2e::ConnectLoopback(static_cast<uint16_t>(port));
  return server_line_ >= 0;
}

std::string Rig::port_prefix() const {
  switch (transport_) {
    case Transport::kPty:
      return "/dev/pts/";
    case Transport::kServerListens:
      return "tcp:127.0.0.1:";
    case Transport::kServerConnects:
      return "tcp-listen:127.0.0.1:";
  }
  return "";
}

Transport RigTransport() {
  // The build's number follows the order of the enum: 0 is kPty, 1 kServerListens, 2
  // kServerConnects.
  return static_cast<Transport>(TORBEL_RIG_TRANSPORT);
}

Rig::~Rig() {
  // After a successful Stop this is -1, so a process number that may already belong to another
  // process gets no signal. The server is reaped before its folder is removed.
  if (server_ > 0) {
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
  }
  for (int fd : {keys_, console_, server_line_, client_line_, client_hold_, client_listener_,
                 server_listener_}) {
    if (fd >= 0) close(fd);
  }
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

// The console is read while waiting, so a server with much to print can still finish. Once reaped,
// `server_` is cleared and a second call returns -1; after a time-out it stays set and the
// destructor kills the server.
int Rig::Stop() {
  if (server_ <= 0) return -1;
  if (write(keys_, "\x1b", 1) != 1) return -1;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string text;
  while (Clock::now() < deadline) {
    int raw = 0;
    if (waitpid(server_, &raw, WNOHANG) == server_) {
      server_ = -1;
      return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    pollfd p = {console_, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) Drain(console_, text);
  }
  return -1;
}

namespace {

// In the child: replaces standard input as `kind` asks; the descriptors it opens stay open
// across exec.
bool OpenStdin(Stdin kind) {
  switch (kind) {
    case Stdin::kPipe:
      // Run has already put the input pipe on descriptor 0, so this must be called after that
      // dup2.
      return true;
    case Stdin::kClosed:
      return close(0) == 0;
    case Stdin::kPipeWriteEnd: {
      int ends[2];
      // Plain pipe, without close-on-exec: the read end has to stay open in the client, or the
      // pipe would count as broken.
      return pipe(ends) == 0 && dup2(ends[1], 0) == 0;
    }
    case Stdin::kTerminalWriteOnly: {
      // Opened without close-on-exec, so the client holds the master as well and the slave does
      // not see a hang-up.
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
      const int slave = open(ptsname(master), O_WRONLY | O_NOCTTY);
      return slave >= 0 && dup2(slave, 0) == 0;
    }
  }
  return false;
}

}  // namespace

ClientRun Rig::Run(const std::vector<std::string>& args, const RunOptions& options) {
  ClientRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  // The kernel rounds the size up to at least one memory page, so a request for 1 byte commonly
  // gives 4096.
  if (options.pipe_size > 0) fcntl(out[1], F_SETPIPE_SZ, options.pipe_size);
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return run;
  // Small enough for the pipe: written whole before the client starts.
  const bool written = write(in[1], options.input.data(), options.input.size()) ==
                       static_cast<ssize_t>(options.input.size());
  // Closed before the fork, so no process holds a write end and the client finds the end of its
  // input after the last byte.
  close(in[1]);
  if (!written) {
    for (int fd : {in[0], out[0], out[1], err[0], err[1]}) close(fd);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!OpenStdin(options.stdin_kind)) _exit(126);
    if (chdir(options.cwd.empty() ? local_.c_str() : options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> all = {"-p", client_port_};
    all.insert(all.end(), args.begin(), args.end());
    Exec(TORBEL_CLIENT_BINARY, all);
  }
  close(in[0]);
  // While the parent held this write end, the client's output would not end and the loop below
  // would run to its deadline.
  close(out[1]);
  close(err[1]);
  Relay relay{server_line_, client_line_, out[0], err[0], console_, options, pid, run, {}, {}, {}};
  if (transport_ != Transport::kPty) {
    // Each network run gets a connection of its own, made by Attach; on pseudo-terminals the Rig's
    // line serves run after run.
    relay.client_line = -1;
    relay.attached = false;
    relay.client_listener = client_listener_;
    relay.client_connect_port = client_listen_port_;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
  // Waits for the end of both outputs rather than for the exit, so what the client wrote last is
  // collected too.
  while ((relay.out_open || relay.err_open) && Clock::now() < deadline) {
    relay.Step(LeftMs(deadline));
  }
  if (relay.out_open || relay.err_open) kill(pid, SIGKILL);
  int raw = 0;
  waitpid(pid, &raw, 0);
  // A client killed at the deadline or ended by a signal keeps the status -1.
  if (!relay.out_open && !relay.err_open && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  if (relay.out >= 0) close(out[0]);
  close(err[0]);
  if (transport_ != Transport::kPty && relay.client_line >= 0) close(relay.client_line);
  // Whatever the server still sends after the client ended goes nowhere.
  return run;
}

void WriteFile(const std::string& path, const std::string& data, long mtime) {
  // The temporary stream closes the file at the end of this statement. The time must be set after
  // that, since a later write would change it again.
  std::ofstream(path, std::ios::binary) << data;
  if (mtime >= 0) {
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string, just like an empty file; Exists tells the
  // two apart.
  text << in.rdbuf();
  return text.str();
}

long FileTime(const std::string& path) {
  struct stat st;
  // Whole seconds; -1 when stat fails, as for a missing file.
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

bool Exists(const std::string& path) {
  // A missing file gives false, but other errors, such as a folder that may not be searched,
  // throw.
  return std::filesystem::exists(path);
}

}  // namespace torbel::client_test
