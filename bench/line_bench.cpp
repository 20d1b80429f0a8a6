// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput on a line paced at its real speed: the raw send L at 19200 baud (goal: 95 % of
// 1745.45 bytes/s, XOFF honoured within two bytes) and YMODEM YR and YS of one file at 38400
// baud against lrzsz (goal: 99 % of the 1K-block ceiling 1024/1029 of the line). Also the CPU the
// server spends per byte of L, beside lrzsz's sb sending the YMODEM file over the same kind of
// line (the anchor), and beside an earlier build of the server when TORBEL_BENCH_BASELINE names
// its binary (TORBEL_BENCH_BINARY names the build to measure instead of this tree's), and beside
// the floor: a bare writer that only waits for each run's time and writes it, on a paced line of
// its own at the same time. A paced L's CPU goes mostly to the kernel's wake-ups, so the server's
// figure is read against that floor. Prints figures; fails nothing.
// Usage: line_bench [raw_kib [ymodem_kib]] (defaults 200 and 1024).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paced_relay.h"
#include "host/linux_serial.h"

namespace fs = std::filesystem;
using torbel::bench::PacedRelay;
using torbel::bench::RelayStats;

namespace {

constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kCtrlZ = 0x1A;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int OpenDevice(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 1;  // reads give up after 0.1 s
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

int ReadOne(int fd, double timeout) {
  const double end = Now() + timeout;
  uint8_t b;
  while (Now() < end) {
    if (read(fd, &b, 1) == 1) return b;
  }
  return -1;
}

void Send(int fd, const std::string& bytes) {
  ssize_t ignored = write(fd, bytes.data(), bytes.size());
  (void)ignored;
}

// One ENQ at a time, each given a second: a second ENQ sent while the server still sounds its
// reply tone would be read as the command byte.
bool Attention(int fd) {
  for (int i = 0; i < 10; ++i) {
    Send(fd, std::string(1, static_cast<char>(kEnq)));
    if (ReadOne(fd, 1.0) == kAck) return true;
  }
  return false;
}

struct Server {
  pid_t pid = -1;
  int keys = -1;  // the server's standard input: ESC ends it

  Server(const std::string& binary, const std::string& port, const fs::path& folder) {
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(p[0], 0);
      close(p[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      setenv("TORBEL_COM1", port.c_str(), 1);
      setenv("TORBEL_DRIVE_C", folder.c_str(), 1);
      if (chdir(folder.c_str()) != 0) _exit(2);
      execl(binary.c_str(), binary.c_str(), "-q", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[0]);
    keys = p[1];
  }
  ~Server() {
    if (pid <= 0) return;
    Send(keys, "\x1b");
    close(keys);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// User and system CPU seconds a process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) {
      return static_cast<double>(utime + std::stoul(field)) /
             static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return 0;
}

// How often a process has gone to sleep of its own accord so far: its wake-ups.
uint64_t WakeUps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(24));
  }
  return 0;
}

volatile sig_atomic_t g_writer_stop = 0;

void StopWriter(int) {
  g_writer_stop = 1;
}

// The floor of a paced sender's CPU on this machine: a process that does nothing but wait in
// ppoll for each run's time (watching its line for input, as the server does) and write the
// run, LinuxSerialPort::kPacedRun bytes per as many character times at 19200 baud, on a line
// of its own. A drain process reads the far end.
class BareWriter {
 public:
  BareWriter() {
    int p[2];
    if (pipe(p) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(p[0]);
      Run(p[1]);
    }
    close(p[1]);
    result_ = p[0];
  }
  ~BareWriter() { Stop(); }
  BareWriter(const BareWriter&) = delete;
  BareWriter& operator=(const BareWriter&) = delete;

  // Stops the writer; its CPU per byte in microseconds (0 when it wrote nothing).
  double Stop() {
    if (pid_ <= 0) return 0;
    kill(pid_, SIGTERM);
    double figures[2] = {0, 0};  // CPU seconds, bytes
    const ssize_t n = read(result_, figures, sizeof figures);
    waitpid(pid_, nullptr, 0);
    close(result_);
    pid_ = -1;
    return n == sizeof figures && figures[1] > 0 ? figures[0] * 1e6 / figures[1] : 0;
  }

 private:
  // In the child: never returns, and leaves the parent's objects alone (_exit).
  [[noreturn]] static void Run(int result) {
    signal(SIGTERM, StopWriter);
    PacedRelay relay;
    const int fd = open(relay.server_port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B19200);
    tcsetattr(fd, TCSANOW, &t);
    const pid_t drain = fork();
    if (drain == 0) {
      const int device = open(relay.device_port().c_str(), O_RDONLY | O_NOCTTY);
      uint8_t buffer[256];
      while (read(device, buffer, sizeof buffer) >= 0) {
      }
      _exit(0);
    }
    constexpr size_t kRun = torbel::host::LinuxSerialPort::kPacedRun;
    const double character_time = 11.0 / 19200;
    const uint8_t bytes[kRun] = {};
    timespec cpu_start;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
    double next = Now();
    double written = 0;
    while (g_writer_stop == 0) {
      const double left = next - Now();
      if (left > 0) {
        const timespec wait = {
            static_cast<time_t>(left),
            static_cast<long>((left - static_cast<double>(static_cast<time_t>(left))) * 1e9)};
        pollfd in = {fd, POLLIN, 0};
        ppoll(&in, 1, &wait, nullptr);
      }
      if (write(fd, bytes, kRun) > 0) written += kRun;
      next += kRun * character_time;
    }
    timespec cpu_end;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
    const double figures[2] = {static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) +
                                   static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e9,
                               written};
    ssize_t ignored = write(result, figures, sizeof figures);
    (void)ignored;
    kill(drain, SIGKILL);
    waitpid(drain, nullptr, 0);
    relay.Stop();
    _exit(0);
  }

  pid_t pid_ = -1;
  int result_ = -1;
};

std::string RandomBytes(size_t n, bool without_ctrl_z) {
  std::mt19937 rng(12345);
  std::string s(n, '\0');
  for (char& c : s) {
    uint8_t b = static_cast<uint8_t>(rng());
    if (without_ctrl_z && b == kCtrlZ) b = 'z';
    c = static_cast<char>(b);
  }
  return s;
}

// Fetches the file with L; with pause_every > 0 the device sends XOFF after every that many
// bytes, waits 100 ms and sends XON. Returns the bytes received and the seconds of the stream.
size_t RawFetch(int fd, size_t pause_every, double& seconds) {
  seconds = 0;
  if (!Attention(fd)) return 0;
  Send(fd, "LBIG.BIN\r");
  size_t got = 0;
  double first = 0;
  double heard = Now();
  uint8_t buffer[256];
  while (Now() - heard < 10) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) continue;
    heard = Now();
    if (first == 0) first = heard;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == kCtrlZ) {
        seconds = heard - first;
        return got;
      }
      ++got;
      if (pause_every > 0 && got % pause_every == 0) {
        Send(fd, std::string(1, static_cast<char>(kXoff)));
        usleep(100000);
        Send(fd, std::string(1, static_cast<char>(kXon)));
      }
    }
  }
  return got;
}

void RawBench(const std::string& binary, const char* label, size_t kib) {
  fs::path folder = fs::temp_directory_path() / ("torbel-line-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string data = RandomBytes(kib * 1024, true);
  std::ofstream(folder / "BIG.BIN", std::ios::binary) << data;

  {
    PacedRelay relay;
    Server server(binary, relay.server_port(), folder);
    int fd = OpenDevice(relay.device_port());
    double seconds = 0;
    BareWriter floor;
    const double cpu_before = CpuSeconds(server.pid);
    const uint64_t wake_ups_before = WakeUps(server.pid);
    size_t got = RawFetch(fd, 0, seconds);
    const double cpu = CpuSeconds(server.pid) - cpu_before;
    const double wake_ups = static_cast<double>(WakeUps(server.pid) - wake_ups_before);
    const double floor_us = floor.Stop();
    const double rate = seconds > 0 ? static_cast<double>(got) / seconds : 0;
    std::printf(
        "%s: L %zu KiB at 19200 baud: %zu bytes in %.2f s = %.1f bytes/s = %.2f %% of 1745.45;"
        " server CPU %.2f s = %.2f us per byte; %.3f wake-ups per byte, %.1f us each\n",
        label, kib, got, seconds, rate, rate / 1745.45 * 100, cpu,
        got > 0 ? cpu * 1e6 / static_cast<double>(got) : 0,
        got > 0 ? wake_ups / static_cast<double>(got) : 0, wake_ups > 0 ? cpu * 1e6 / wake_ups : 0);
    std::printf(
        "%s: the floor at the same time, a bare writer of runs of %zu bytes (one ppoll and one"
        " write a run): %.2f us per byte\n",
        label, torbel::host::LinuxSerialPort::kPacedRun, floor_us);

    got = RawFetch(fd, 8192, seconds);
    RelayStats stats = relay.Stop();
    std::vector<uint32_t> after(stats.after_xoff, stats.after_xoff + std::min(stats.pauses, 64u));
    std::sort(after.begin(), after.end());
    if (after.empty()) {
      std::printf("%s: L with XOFF every 8 KiB: no pause seen (%zu bytes received)\n", label, got);
    } else {
      const auto within_two =
          std::count_if(after.begin(), after.end(), [](uint32_t n) { return n <= 2; });
      std::printf(
          "%s: L with XOFF every 8 KiB: %u pauses; bytes the server let go after the XOFF reached"
          " it: median %u, max %u, at most 2 in %td of %zu (plus at most one already on the"
          " wire); %s\n",
          label, stats.pauses, after[after.size() / 2], after.back(), within_two, after.size(),
          got == data.size() ? "file complete" : "FILE INCOMPLETE");
    }
    close(fd);
  }
  fs::remove_all(folder);
}

// Runs an lrzsz command with the device port as its standard input and output.
// `cpu`, when given, receives the CPU seconds the command used.
int RunLrzsz(const std::string& port, const fs::path& folder, std::vector<std::string> args,
             double* cpu = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = OpenDevice(port);
    termios t;
    tcgetattr(fd, &t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    dup2(fd, 0);
    dup2(fd, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // rb may lose its last ACK on a pty (it flushes on exit), so sb is given a bounded time.
  for (int i = 0; i < 6000; ++i) {
    int status;
    rusage usage = {};
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      if (cpu != nullptr) {
        *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

void YmodemBench(const std::string& binary, size_t kib) {
  fs::path folder = fs::temp_directory_path() / ("torbel-yline-" + std::to_string(getpid()));
  fs::path device = folder / "device";
  fs::create_directories(device);
  const std::string data = RandomBytes(kib * 1024, false);
  fs::create_directories(folder / "got");
  std::ofstream(device / "YDATA.BIN", std::ios::binary) << data;
  std::ofstream(folder / "YDATA.BIN", std::ios::binary) << data;

  for (const char* direction : {"YR", "YS"}) {
    PacedRelay relay;
    Server server(binary, relay.server_port(), folder);
    int fd = OpenDevice(relay.device_port());
    if (!Attention(fd)) {
      std::printf("%s: the server did not answer\n", direction);
      continue;
    }
    const bool receive = direction[1] == 'R';
    Send(fd, receive ? "YR" : "YSYDATA.BIN\r");
    const double start = Now();
    double peer_cpu = 0;
    int status = receive ? RunLrzsz(relay.device_port(), device,
                                    {"sb", "--ymodem", "-k", "YDATA.BIN"}, &peer_cpu)
                         : RunLrzsz(relay.device_port(), folder / "got", {"rb", "--ymodem"});
    const double total = Now() - start;
    RelayStats stats = relay.Stop();
    const uint64_t* progress = receive ? stats.up_progress : stats.down_progress;
    const uint64_t carried = receive ? stats.to_server : stats.to_device;
    const double use = torbel::bench::LineUse(progress, carried, 38400, 0.05, 0.95);
    std::printf(
        "%s %zu KiB at 38400 baud: lrzsz status %d, %.1f s in all; data phase used %.2f %% of the"
        " line = %.2f %% of the 1K-block ceiling (1024/1029)\n",
        direction, kib, status, total, use * 100 * 1024 / 1029, use * 100);
    if (receive) {
      std::printf("sb sending it (the anchor for L's CPU): %.2f s = %.2f us per byte\n", peer_cpu,
                  peer_cpu * 1e6 / static_cast<double>(data.size()));
    }
    close(fd);
  }
  fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const char* chosen = getenv("TORBEL_BENCH_BINARY");  // another build to measure
  const std::string binary = chosen != nullptr ? chosen : TORBEL_BINARY;
  const size_t raw_kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const size_t ymodem_kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  signal(SIGPIPE, SIG_IGN);
  if (raw_kib > 0) {
    RawBench(binary, "this build", raw_kib);
    if (const char* baseline = getenv("TORBEL_BENCH_BASELINE")) {
      RawBench(baseline, "baseline", raw_kib);
    }
  }
  if (ymodem_kib > 0) YmodemBench(binary, ymodem_kib);
  return 0;
}
