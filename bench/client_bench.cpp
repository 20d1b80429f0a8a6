// SPDX-License-Identifier: GPL-3.0-or-later
// torbel-client's yget on a line paced at 38400 baud: the streaming batch send ('G', no ACK per
// block) against the batch send that waits for an ACK after each block. Prints how busy the data
// phase kept the line and the file data's share of it (the 1K-block ceiling is 1024/1029);
// fails nothing.
// Usage: client_bench [kib] (default 256).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/paced_relay.h"

namespace fs = std::filesystem;
using torbel::bench::PacedRelay;
using torbel::bench::RelayStats;

namespace {

// Runs `binary` with `args` in `folder`, its standard input from `input` (-1: /dev/null), its
// output discarded; returns its pid.
pid_t Spawn(const std::string& binary, const std::vector<std::string>& args, const fs::path& folder,
            int input) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null = open("/dev/null", O_RDWR);
  dup2(input >= 0 ? input : null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (chdir(folder.c_str()) != 0) _exit(2);
  std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

int Wait(pid_t pid) {
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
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
}

}  // namespace

int main(int argc, char** argv) {
  const size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  signal(SIGPIPE, SIG_IGN);
  const fs::path folder =
      fs::temp_directory_path() / ("torbel-client-bench-" + std::to_string(getpid()));
  fs::create_directories(folder / "c");
  std::mt19937 rng(7);
  std::string data(kib * 1024, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  std::ofstream(folder / "c" / "DATA.BIN", std::ios::binary) << data;
  Run(folder, "--stream", kib);
  Run(folder, "--no-stream", kib);
  fs::remove_all(folder);
  return 0;
}
