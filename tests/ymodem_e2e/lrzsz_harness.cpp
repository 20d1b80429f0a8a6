// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ymodem_e2e/lrzsz_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace torbel::e2e {

namespace {

// Starts the server and the transfer programs as child processes on a pseudo-terminal and measures
// their runs. PtyLine keeps the master open, ServerProcess hands the slave's path to the server,
// and LineChild gives a program a descriptor as its standard input and output. A child on the
// master and the harness read the same stream, so a byte goes to whichever reads first; let the
// child end before using ReadByte or Attention.
constexpr char kEnq = 0x05;
constexpr int kAck = 0x06;

speed_t SpeedCode(unsigned baud) {
  switch (baud) {
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    default:
      return B9600;
  }
}

}  // namespace

// The monotonic clock keeps the timeouts right when the wall clock is set during a run.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

PtyLine::PtyLine() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  // master_ stays -1, which ok() reports as failure.
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  slave_ = ptsname(master_);
  termios t;
  tcgetattr(master_, &t);
  // Raw mode stops echo and newline translation, so binary data passes unchanged. It leaves the
  // stop bits alone, which ServerHasTheLine relies on.
  cfmakeraw(&t);
  tcsetattr(master_, TCSANOW, &t);
  SetSpeed(19200);
}

PtyLine::~PtyLine() {
  if (master_ >= 0) close(master_);
}

int PtyLine::OpenSlave() {
  const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

void PtyLine::SetSpeed(unsigned baud) {
  termios t;
  tcgetattr(master_, &t);
  cfsetispeed(&t, SpeedCode(baud));
  cfsetospeed(&t, SpeedCode(baud));
  tcsetattr(master_, TCSANOW, &t);
}

void PtyLine::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A pty may take only part of a long write; the loop goes on behind the bytes already taken.
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int PtyLine::ReadByte(double seconds) {
  const double end = Now() + seconds;
  for (;;) {
    const double left = end - Now();
    if (left <= 0) return -1;
    pollfd p{master_, POLLIN, 0};
    // The added millisecond keeps a short remainder from becoming a zero timeout that spins:
    // 0.0004 s left gives 0 + 1 = 1 ms.
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    unsigned char b;
    if (read(master_, &b, 1) == 1) return b;
  }
}

void PtyLine::Drain(double seconds) {
  // Each byte that arrives starts the full wait again, so the total time has no upper limit on a
  // busy line.
  while (ReadByte(seconds) >= 0) {
  }
}

bool PtyLine::ServerHasTheLine(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    termios t;
    if (tcgetattr(master_, &t) == 0 && (t.c_cflag & CSTOPB) != 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(10000);
  }
}

bool PtyLine::Attention() {
  // The server drops what came before it opened its port, as a UART's first reset does: an ENQ
  // sent while a loaded machine is still starting the server would be lost. Its 2 stop bits on
  // the line say it is there.
  if (!ServerHasTheLine(30)) return false;
  // A byte left from earlier traffic would otherwise be read in place of the ACK.
  Drain(0.1);
  Send(std::string(1, kEnq));
  return ReadByte(10) == kAck;
}

int PtyLine::LastTransferResult() {
  if (!Attention()) return -1;
  Send("YE");
  // The result is a raw byte from 0 to 255, so -1 cannot be mistaken for one.
  return ReadByte(5);
}

ServerProcess::ServerProcess(const std::string& binary, const std::string& port,
                             const fs::path& folder, rlim_t file_size_limit) {
  int keys[2];
  if (pipe(keys) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(keys[0], 0);
    // If the child kept the write end, closing it in the parent would never show as end of input.
    close(keys[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("TORBEL_COM1", port.c_str(), 1);
    setenv("TORBEL_DRIVE_C", folder.c_str(), 1);
    setenv("TZ", "UTC", 1);
    if (chdir(folder.c_str()) != 0) _exit(2);
    if (file_size_limit != RLIM_INFINITY) {
      // SIGXFSZ as a user's shell leaves it: the server must not die of its first write past
      // the limit.
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    }
    execl(binary.c_str(), binary.c_str(), "-q", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves out the exit handlers and stream buffers copied
    // from the test process.
    _exit(127);
  }
  close(keys[0]);
  keys_ = keys[1];
}

ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  const char escape = 0x1B;
  ssize_t ignored = write(keys_, &escape, 1);
  (void)ignored;
  close(keys_);
  // The server gets about 5 seconds (100 times 50 ms) to end by itself. After the SIGKILL the
  // blocking waitpid collects it, so no zombie stays behind.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    usleep(50000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

double ServerProcess::CpuSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself hold spaces or a ')', so counting
  // starts behind the last one. The text there begins with field 3, which makes utime field 14 and
  // stime field 15, both in clock ticks.
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

LineChild::LineChild(const std::vector<std::string>& argv, int fd, const fs::path& folder) {
  start_ = Now();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fd, 0);
    dup2(fd, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(2);
    std::vector<char*> args;
    // execvp takes pointers to non-const char but does not change the strings; argv keeps them
    // alive until the new program replaces the child.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
}

ChildRun LineChild::Wait(double timeout, const std::function<void()>& watch) {
  ChildRun run;
  // Also the way out of a second Wait: the first one sets pid_ to -1, and the caller gets a run
  // that is not finished.
  if (pid_ <= 0) return run;
  int status = 0;
  rusage usage{};
  for (;;) {
    // wait4 both collects the child and returns the CPU time of this child alone, which waitpid
    // would not give.
    if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
      run.finished = true;
      break;
    }
    // Counted from the constructor, so time spent waiting for another child first uses up this
    // one's allowance too.
    if (Now() - start_ > timeout) {
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage);
      break;
    }
    if (watch) watch();
    // With a watch the pause is shorter, so that states that last only briefly are seen.
    usleep(watch ? 500 : 2000);
  }
  pid_ = -1;
  run.seconds = Now() - start_;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // A child that was killed or died of a signal keeps status -1.
  if (run.finished && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

ChildRun RunOnLine(const std::vector<std::string>& argv, int fd, const fs::path& folder,
                   double timeout) {
  LineChild child(argv, fd, folder);
  return child.Wait(timeout);
}

uint64_t ReadWriteCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0, total = 0;
  while (io >> key >> value) {
    // The keys in /proc's io file end in a colon, which the stream reads as part of the word.
    if (key == "syscr:" || key == "syscw:") total += value;
  }
  return total;
}

fs::path MakeTempFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X's, so the string itself then holds the folder's
  // path. An empty path means failure.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string RandomBytes(size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void WriteFile(const fs::path& path, const std::string& data, time_t mtime) {
  {
    // The inner scope closes the file before utime runs; a later flush would set the modification
    // time to the present again.
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  utimbuf times{mtime, mtime};
  utime(path.c_str(), &times);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

time_t ModificationTime(const fs::path& path) {
  struct stat st {};
  // A missing file gives 0.
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

}  // namespace torbel::e2e
