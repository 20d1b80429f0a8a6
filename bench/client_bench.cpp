// SPDX-License-Identifier: GPL-3.0-or-later
// torbel-client's yget on a line paced at 38400 baud: the streaming batch send ('G', no ACK per
// block) against the batch send that waits for an ACK after each block. Prints how busy the data
// phase kept the line and the file data's share of it (the 1K-block ceiling is 1024/1029). Then,
// on the server's virtual port, the CPU time per MiB of yget and yput beside lrzsz's rb and sb
// doing the same transfers with the same server in the same run, `rounds` times in turn, then
// the medians and the median of each round's ratio of yput to sb and yget to rb; fails nothing.
// Usage: client_bench [kib] [cpu-kib] [rounds] (defaults 256, 4096 and 1; a kib of 0 leaves the
// paced runs out).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/paced_relay.h"
#include "client/device_link.h"

namespace fs = std::filesystem;
using torbel::bench::PacedRelay;
using torbel::bench::RelayStats;

namespace {

// Runs `binary` with `args` in `folder`, its standard input from `input` (-1: /dev/null), its
// output to `output` (-1: discarded); returns its pid.
pid_t Spawn(const std::string& binary, const std::vector<std::string>& args, const fs::path& folder,
            int input, int output = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null = open("/dev/null", O_RDWR);
  dup2(input >= 0 ? input : null, 0);
  dup2(output >= 0 ? output : null, 1);
  dup2(null, 2);
  if (chdir(folder.c_str()) != 0) _exit(2);
  std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

int Wait(pid_t pid, double* cpu_s = nullptr) {
  int raw = 0;
  rusage usage{};
  wait4(pid, &raw, 0, &usage);
  if (cpu_s != nullptr) {
    *cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// One transfer on the server's virtual port, the device's side run by `peer`: "yget" and "yput" are
// torbel-client, "rb" and "sb" lrzsz after this bench has sent the request. Prints the peer's
// CPU time per MiB and returns it (0 when the transfer failed).
double CpuRun(const fs::path& folder, const std::string& peer, size_t kib) {
  // The server's own virtual port, with nothing between: a relay would wake each side once a
  // byte and measure itself.
  int keys[2];
  if (pipe(keys) != 0) return 0;
  const std::string port = (folder / "com1").string();
  setenv("TORBEL_COM1", ("pty:" + port).c_str(), 1);
  const pid_t server = Spawn(TORBEL_BINARY, {"-q"}, folder / "c", keys[0]);
  close(keys[0]);
  for (int i = 0; i < 100 && !fs::exists(port); ++i) usleep(20000);
  fs::remove_all(folder / "got");
  fs::create_directories(folder / "got");
  fs::remove(folder / "c" / "PUT.BIN");
  pid_t device = -1;
  if (peer == "yget") {
    device = Spawn(TORBEL_CLIENT_BINARY, {"-p", port, "yget", "--no-stream", "DATA.BIN", "got"},
                   folder, -1);
  } else if (peer == "yput") {
    device = Spawn(TORBEL_CLIENT_BINARY, {"-p", port, "yput", "c/DATA.BIN=PUT.BIN"}, folder, -1);
  } else {
    int error = 0;
    torbel::client::DeviceLink link(torbel::client::DevicePort::Open(port, error));
    const bool asked =
        link.Enquire() == torbel::client::Status::kOk &&
        link.SendBytes(peer == "rb" ? "YSDATA.BIN\r" : "YR") == torbel::client::Status::kOk;
    const int line = asked ? open(port.c_str(), O_RDWR | O_NOCTTY) : -1;
    if (peer == "rb") {
      device = Spawn("/usr/bin/rb", {"--ymodem", "-y"}, folder / "got", line, line);
    } else {
      fs::copy_file(folder / "c" / "DATA.BIN", folder / "got" / "PUT.BIN");
      device = Spawn("/usr/bin/sb", {"--ymodem", "-k", "PUT.BIN"}, folder / "got", line, line);
    }
    if (line >= 0) close(line);
  }
  double cpu = 0;
  const int status = Wait(device, &cpu);
  if (write(keys[1], "\x1b", 1) != 1) kill(server, SIGKILL);
  close(keys[1]);
  Wait(server);
  const double per_mib = cpu * 1024 / static_cast<double>(kib);
  std::printf("%-4s %zu KiB on a pseudo-terminal: status %d, %.4f CPU seconds per MiB\n",
              peer.c_str(), kib, status, per_mib);
  std::fflush(stdout);
  return status == 0 ? per_mib : 0;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each peer `rounds` times, the four in turn so that a busy spell of the machine falls on all of
// them; then the medians.
void CpuRounds(const fs::path& folder, size_t kib, int rounds) {
  const char* const peers[] = {"yget", "rb", "yput", "sb"};
  std::vector<double> figures[4];
  std::vector<double> put_ratios, get_ratios;
  for (int round = 0; round < rounds; ++round) {
    double round_figures[4];
    for (int i = 0; i < 4; ++i) {
      round_figures[i] = CpuRun(folder, peers[i], kib);
      if (round_figures[i] > 0) figures[i].push_back(round_figures[i]);
    }
    if (round_figures[0] > 0 && round_figures[1] > 0) {
      get_ratios.push_back(round_figures[0] / round_figures[1]);
    }
    if (round_figures[2] > 0 && round_figures[3] > 0) {
      put_ratios.push_back(round_figures[2] / round_figures[3]);
    }
  }
  if (rounds < 2) return;
  std::printf("medians of %d rounds (failed transfers left out), CPU seconds per MiB:", rounds);
  for (int i = 0; i < 4; ++i) std::printf(" %s %.4f", peers[i], Median(figures[i]));
  std::printf("; median ratio yget/rb %.3f, yput/sb %.3f\n", Median(get_ratios),
              Median(put_ratios));
}

void Run(const fs::path& folder, const char* mode, size_t kib) {
  PacedRelay relay;
  int keys[2];
  if (pipe(keys) != 0) return;
  setenv("TORBEL_COM1", relay.server_port().c_str(), 1);
  setenv("TORBEL_DRIVE_C", (folder / "c").c_str(), 1);
  const pid_t server = Spawn(TORBEL_BINARY, {"-q"}, folder / "c", keys[0]);
  close(keys[0]);
  usleep(500000);
  fs::remove_all(folder / "got");
  const pid_t client =
      Spawn(TORBEL_CLIENT_BINARY, {"-p", relay.device_port(), "yget", mode, "DATA.BIN", "got"},
            folder, -1);
  const int status = Wait(client);
  const RelayStats stats = relay.Stop();
  if (write(keys[1], "\x1b", 1) != 1) kill(server, SIGKILL);
  close(keys[1]);
  Wait(server);
  const double use =
      torbel::bench::LineUse(stats.down_progress, stats.to_device, 38400, 0.05, 0.95);
  std::printf(
      "yget %-11s %zu KiB at 38400 baud: client status %d; data phase kept the line %.2f %% busy, "
      "file data %.2f %% of the line (1K-block ceiling 99.51 %%)\n",
      mode, kib, status, use * 100, use * 100 * 1024 / 1029);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const size_t cpu_kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4096;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  signal(SIGPIPE, SIG_IGN);
  const fs::path folder =
      fs::temp_directory_path() / ("torbel-client-bench-" + std::to_string(getpid()));
  fs::create_directories(folder / "c");
  std::mt19937 rng(7);
  std::string data(std::max(kib, cpu_kib) * 1024, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  if (kib != 0) {
    std::ofstream(folder / "c" / "DATA.BIN", std::ios::binary) << data.substr(0, kib * 1024);
    Run(folder, "--stream", kib);
    Run(folder, "--no-stream", kib);
  }
  std::ofstream(folder / "c" / "DATA.BIN", std::ios::binary) << data.substr(0, cpu_kib * 1024);
  CpuRounds(folder, cpu_kib, rounds);
  fs::remove_all(folder);
  return 0;
}
