// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting server: its CPU use and wake-ups while idle for 10 s (goal: under 1 % of one core,
// no wake-up on a pty beyond the Parts' own deadlines), beside lrzsz's rb waiting for a sender on
// a pty for the same time (the anchor), and the ENQ to ACK round trip over a pseudo-terminal,
// median and 99th percentile of 1000 requests (goal: median under 1 ms). Prints figures; fails
// nothing. Usage: startup_bench [idle_seconds [requests]]. With TORBEL_BENCH_BASELINE naming an
// earlier build's binary, its idle figures are printed too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;

double NowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Server {
  pid_t pid = -1;
  int line = -1;      // the line's master
  int console = -1;   // the read end of the server's standard output
  int keyboard = -1;  // the write end of its standard input, kept open: no end of input
  std::string folder;
};

bool Start(Server& s, const char* binary) {
  s.line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s.line < 0 || grantpt(s.line) != 0 || unlockpt(s.line) != 0) return false;
  const std::string slave = ptsname(s.line);
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return false;
  std::string pattern = (std::filesystem::temp_directory_path() / "torbel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  s.folder = pattern;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (chdir(s.folder.c_str()) != 0) _exit(126);
    setenv("TORBEL_COM1", slave.c_str(), 1);
    setenv("TORBEL_DRIVE_C", s.folder.c_str(), 1);
    execl(binary, binary, "-q", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  s.console = out[0];
  s.keyboard = in[1];
  // Ready when the start messages are out: a server whose keyboard is no terminal serves
  // until it is stopped.
  constexpr char kReady[] = "Serving until stopped.";
  std::string shown;
  const double end = NowSeconds() + 10;
  while (shown.find(kReady) == std::string::npos && NowSeconds() < end) {
    pollfd p = {s.console, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(s.console, buffer, sizeof buffer);
    if (n <= 0) return false;
    shown.append(buffer, static_cast<size_t>(n));
  }
  return shown.find(kReady) != std::string::npos;
}

void Stop(Server& s) {
  if (s.pid > 0) {
    kill(s.pid, SIGTERM);
    int status = 0;
    const double end = NowSeconds() + 5;
    while (waitpid(s.pid, &status, WNOHANG) == 0 && NowSeconds() < end) usleep(10000);
    if (kill(s.pid, 0) == 0) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, &status, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(s.folder, ignored);
}

// User and system CPU seconds of a process, and its voluntary context switches (its wake-ups).
struct Usage {
  double cpu = 0;
  long wakeups = 0;
};

Usage ReadUsage(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) {
        stime = std::stoul(field);
        break;
      }
    }
    u.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = std::stol(line.substr(24));
  }
  return u;
}

// One ENQ answered by ACK, in seconds, or -1 when no ACK came within a second. The request is
// then closed with Y and an unknown sub-command, which the server drops without a word.
double RoundTrip(int line) {
  const double start = NowSeconds();
  if (write(line, &kEnq, 1) != 1) return -1;
  for (;;) {
    pollfd p = {line, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return -1;
    char b = 0;
    if (read(line, &b, 1) == 1 && b == kAck) break;
  }
  const double elapsed = NowSeconds() - start;
  if (write(line, "YZ", 2) != 2) return -1;
  return elapsed;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[at];
}

// rb --ymodem waiting on a pty for a sender that never comes: its wake-ups over `seconds`, or -1
// when it ended before.
double RbWakeUps(int seconds) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const std::string slave = ptsname(master);
  std::string folder = (std::filesystem::temp_directory_path() / "torbel-bench-rb-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    dup2(fd, 0);
    dup2(fd, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execlp("rb", "rb", "--ymodem", static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(500000);  // past its start
  const Usage before = ReadUsage(pid);
  // Its start requests are read, so that the line never fills.
  const double end = NowSeconds() + seconds;
  while (NowSeconds() < end) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[256];
      if (read(master, buffer, sizeof buffer) <= 0) break;
    }
  }
  const Usage after = ReadUsage(pid);
  const bool alive = waitpid(pid, nullptr, WNOHANG) == 0;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return alive ? static_cast<double>(after.wakeups - before.wakeups) : -1;
}

// Starts a server and prints its idle CPU and wake-ups over `seconds`; false when it did not
// start. The server is left running in `server`.
bool IdleFigures(Server& server, const char* binary, const char* label, int seconds) {
  if (!Start(server, binary)) {
    std::printf("startup_bench: the server %s did not start\n", binary);
    return false;
  }
  const Usage before = ReadUsage(server.pid);
  usleep(static_cast<useconds_t>(seconds) * 1000000);
  const Usage after = ReadUsage(server.pid);
  const double cpu = after.cpu - before.cpu;
  const double wakeups = static_cast<double>(after.wakeups - before.wakeups);
  std::printf(
      "%s: idle for %d s: %.3f CPU seconds = %.3f %% of one core (goal < 1 %%), %.1f wake-ups"
      " per minute\n",
      label, seconds, cpu, 100.0 * cpu / seconds, wakeups * 60 / seconds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (const char* baseline = getenv("TORBEL_BENCH_BASELINE")) {
    Server old;
    IdleFigures(old, baseline, "baseline", idle_seconds);
    Stop(old);
  }
  Server server;
  if (!IdleFigures(server, TORBEL_BINARY, "this build", idle_seconds)) {
    Stop(server);
    return 1;
  }
  const double rb = RbWakeUps(idle_seconds);
  if (rb < 0) {
    std::printf("rb --ymodem waiting for a sender (anchor): ended before %d s\n", idle_seconds);
  } else {
    std::printf("rb --ymodem waiting for a sender (anchor): %.1f wake-ups per minute\n",
                rb * 60 / idle_seconds);
  }

  std::vector<double> trips;
  int lost = 0;
  for (int i = 0; i < requests; ++i) {
    const double t = RoundTrip(server.line);
    if (t < 0) {
      ++lost;
    } else {
      trips.push_back(t);
    }
  }
  std::printf(
      "ENQ to ACK over a pty, %d requests: median %.1f us, 99th percentile %.1f us, "
      "max %.1f us (goal median < 1000 us), %d unanswered\n",
      requests, 1e6 * Percentile(trips, 0.5), 1e6 * Percentile(trips, 0.99),
      1e6 * Percentile(trips, 1.0), lost);
  Stop(server);
  return 0;
}
