// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/e2e/server_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/pty_master.h"

namespace torbel::e2e {

namespace {

// Runs the server under test in a forked child that is wired to two pseudo-terminals and two
// temporary folders, and drives it from the parent. The constructor opens terminals and folders
// before it forks, so RunChild finds their paths ready and has only to redirect descriptors, set
// the environment and exec. Console text is gathered only while one of the waits runs, since they
// pump the terminal into console_. status_ stays negative until the child has been reaped, which
// keeps the destructor from killing a pid that is no longer the server's.
std::string MakeTemporaryFolder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string();
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? made : "";
}

// A private mount namespace in which `slave` is also found at `path`.
bool BindLine(const std::string& slave, const std::string& path) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Mounts may be shared with the parent namespace; without this recursive change to private, the
  // bind below could show up in the host's own tree.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // An empty path stops after the first two steps, which is how CanBindLine probes the right
  // without a file to bind onto.
  return path.empty() || mount(slave.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

[[noreturn]] void RunChild(const ServerSetup& setup, const std::string& console_slave,
                           const std::string& line_slave, const std::string& folder,
                           const std::string& lock_folder, int output_pipe) {
  setsid();
  const int console = open(console_slave.c_str(), O_RDWR);
  if (console < 0) _exit(126);
  dup2(console, 0);
  if (setup.no_keyboard) {
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
  }
  dup2(output_pipe >= 0 ? output_pipe : console, 1);
  dup2(output_pipe >= 0 ? output_pipe : console, 2);
  if (chdir(folder.c_str()) != 0) _exit(126);
  setenv("TORBEL_COM1", line_slave.c_str(), 1);
  if (!setup.line_as.empty()) {
    // The exit statuses tell set-up failures apart: 125 for the bind, 126 for the console or
    // folder, 127 for a failed exec.
    if (!BindLine(line_slave, setup.line_as)) _exit(125);
    setenv("TORBEL_COM1", setup.line_as.c_str(), 1);
  }
  setenv("TORBEL_DRIVE_C", folder.c_str(), 1);
  setenv("TORBEL_LOCK_DIR", lock_folder.c_str(), 1);
  setenv("LC_ALL", "C", 1);
  // A catalogue in the user's own configuration folder must not change the server's texts; the
  // folder named here does not exist unless the test makes it.
  setenv("XDG_CONFIG_HOME", (folder + ".config").c_str(), 1);
  // Applied after the defaults, so a test's own TORBEL_COM1 or LC_ALL replaces the one set above.
  for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
  const char* binary = setup.binary.empty() ? TORBEL_BINARY : setup.binary.c_str();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary));
  for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary, argv.data());
  _exit(127);
}

}  // namespace

ServerProcess::ServerProcess(const ServerSetup& setup) {
  std::string line_slave, console_slave;
  line_master_ = OpenPtyMaster(line_slave);
  console_master_ = OpenPtyMaster(console_slave);
  folder_ = MakeTemporaryFolder("torbel-e2e-XXXXXX");
  lock_folder_ = MakeTemporaryFolder("torbel-e2e-locks-XXXXXX");
  device_ = std::make_unique<client::DeviceLink>(
      client::DevicePort::Adopt(fcntl(line_master_, F_DUPFD_CLOEXEC, 0)));
  int output[2] = {-1, -1};
  if (setup.output_to_pipe && pipe2(output, O_CLOEXEC) == 0) console_pipe_ = output[0];
  pid_ = fork();
  if (pid_ == 0) RunChild(setup, console_slave, line_slave, folder_, lock_folder_, output[1]);
  // The parent must drop its writing end, or a reader of console_pipe_ would never see the end of
  // the output after the server has gone.
  if (output[1] >= 0) close(output[1]);
}

bool ServerProcess::CanBindLine() {
  const pid_t child = fork();
  // Tried in a throwaway child, because unshare() changes the namespace of the process that calls
  // it.
  if (child == 0) _exit(BindLine("", "") ? 0 : 1);
  int raw = 0;
  return child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  device_.reset();
  if (line_master_ >= 0) close(line_master_);
  if (console_master_ >= 0) close(console_master_);
  if (console_pipe_ >= 0) close(console_pipe_);
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  if (!lock_folder_.empty()) std::filesystem::remove_all(lock_folder_, ignored);
}

void ServerProcess::ReadConsole(int timeout_ms) {
  pollfd p = {console_master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t n = read(console_master_, buffer, sizeof buffer);
  for (ssize_t i = 0; i < n; ++i) {
    if (buffer[i] != '\r') console_.push_back(buffer[i]);
  }
}

bool ServerProcess::WaitForConsole(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The whole transcript is searched, so text shown before the call matches at once. To wait for a
  // later event, include the text that comes before it.
  while (console_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ReadConsole(10);
  }
  return true;
}

void ServerProcess::Type(const std::string& keys) {
  ssize_t written = write(console_master_, keys.data(), keys.size());
  (void)written;
}

int ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (status_ >= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // A server that exits with 1 gives 1; one killed by SIGTERM (15) gives 128 + 15 = 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      ReadConsole(0);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Marks the child as reaped for the destructor; a later call returns this 255, not -1.
      status_ = 255;
      return -1;
    }
    ReadConsole(10);  // keeps the console drained while waiting
  }
}

void ServerProcess::Signal(int sig) {
  kill(pid_, sig);
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace torbel::e2e
