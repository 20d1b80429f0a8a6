// SPDX-License-Identifier: GPL-3.0-or-later
// A folder of 100,000 files through the handlers on the fake PC (virtual line, so only the
// server's own work counts) with the Linux DOS layer, each figure beside the host tool a user
// would compare it with, run on the same folder in the same run:
//   - resident memory before and after a D of the whole folder, beside `ls -l`'s peak;
//   - the first L in the folder (nothing cached yet), beside the time of `ls -l`;
//   - K *.*, beside `find -delete` on a folder of the same files, in several rounds.
// Prints figures; fails nothing.
// Usage: big_folder_bench [files (100000)] [folder for the drives] [parts: d, l, k (dlk)]
//                         [rounds of K and find -delete (5)]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/message_table.h"
#include "core/context.h"
#include "files/files.h"
#include "host/dos/linux_dos.h"
#include "tests/fake/fake_platform.h"

namespace fs = std::filesystem;
using namespace torbel;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in KiB ("VmRSS").
long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == std::string(field) + ":") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return value;
}

// `count` one-byte files F0000000.TXT ... in a new folder below `base`. Empty, with the reason
// in `why`, when the folder or a file cannot be made; what was made is removed.
fs::path MakeFolder(const fs::path& base, size_t count, std::string& why) {
  std::string tmpl = (base / "torbel-big-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    why = "cannot make a folder in " + base.string() + ": " + std::strerror(errno);
    return {};
  }
  const fs::path folder = tmpl;
  char name[32];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "F%07zu.TXT", i);
    std::ofstream file(folder / name);
    if (!(file << "x") || !file.flush()) {
      why = "cannot write " + (folder / name).string();
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      return {};
    }
  }
  return folder;
}

// Ends the run with the reason, before any figure.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "big_folder_bench: %s\n", why.c_str());
  std::exit(1);
}

struct ToolRun {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs a host tool with its output thrown away; its time and peak resident memory.
ToolRun RunTool(const std::vector<std::string>& argv) {
  ToolRun run;
  std::fflush(stdout);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = Now() - start;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// A line that takes every byte at once and only counts them, so that nothing recorded of a long
// listing counts in the resident memory.
class CountingLine : public platform::SerialPort {
 public:
  void Open(uint8_t) override {}
  void Close() override {}
  bool SetBaudDivisor(uint16_t) override { return true; }
  void TransmitByte(uint8_t) override { ++sent; }
  void SetPaced(bool) override {}
  void Flush() override {}
  size_t Receive(uint8_t*, size_t) override { return 0; }
  size_t sent = 0;
};

// Runs one handler on a fresh fake PC over the DOS layer; its time.
template <typename Handler>
double TimeHandler(platform::Dos& dos, Handler handler, const char* argument, size_t* sent) {
  fake::FakePlatform fake;
  CountingLine line;
  platform::Platform pc{line, fake.clock, fake.console, fake.speaker, dos};
  core::Context context(pc);
  catalog::AddBuiltInMessages(context.messages);
  dos.InstallCriticalErrorHandler(&context.replies);
  context.link.OpenPort();
  const double start = Now();
  handler(context, argument);
  const double seconds = Now() - start;
  dos.InstallCriticalErrorHandler(nullptr);
  if (sent != nullptr) *sent = line.sent;
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

size_t CountEntries(const fs::path& folder) {
  size_t count = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 100000;
  if (argc > 1) {
    const std::string_view text = argv[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count == 0) {
      std::fprintf(stderr,
                   "big_folder_bench: %s is no count of files\n"
                   "usage: big_folder_bench [files (100000)] [folder for the drives] [parts: d, "
                   "l, k (dlk)] [rounds (5)]\n",
                   argv[1]);
      return 2;
    }
  }
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const std::string parts = argc > 3 ? argv[3] : "dlk";
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  if (getenv("COMSPEC") == nullptr) setenv("COMSPEC", "C:\\COMMAND.COM", 1);
  std::printf("big_folder_bench: %zu files in %s\n", count, base.c_str());

  std::string why;
  fs::path folder = MakeFolder(base, count, why);
  if (folder.empty()) Fail(why);
  const ToolRun ls = RunTool({"ls", "-l", folder.string()});
  setenv("TORBEL_DRIVE_C", folder.c_str(), 1);
  if (parts.find('d') != std::string::npos) {
    std::unique_ptr<platform::Dos> dos = host::CreateLinuxDos("/opt/torbel/torbel");
    const long idle = StatusKib("VmRSS");
    size_t listed = 0;
    const double list_s = TimeHandler(*dos, files::ListDirectory, "", &listed);
    const long after = StatusKib("VmRSS");
    std::printf("%-34s %10.1f ms   (%zu bytes listed)\n", "D of the folder", list_s * 1e3, listed);
    std::printf("%-34s %7ld KiB   ls -l peak: %6ld KiB\n", "resident before D (idle)", idle,
                ls.peak_kib);
    std::printf("%-34s %7ld KiB   (%.2f x idle)\n", "resident after D", after,
                static_cast<double>(after) / static_cast<double>(idle));
  }
  if (parts.find('l') != std::string::npos) {
    std::unique_ptr<platform::Dos> dos = host::CreateLinuxDos("/opt/torbel/torbel");
    const double first_l = TimeHandler(*dos, files::SendFile, "F0050000.TXT", nullptr);
    std::printf("%-34s %10.1f ms   ls -l: %8.1f ms\n", "first L in the folder", first_l * 1e3,
                ls.seconds * 1e3);
  }
  if (parts.find('k') != std::string::npos) {
    // K and find -delete take turns on fresh folders of the same files, so that a change of the
    // machine's load touches both; the medians are printed after each round's figures.
    std::vector<double> k_ms, find_ms, ratios;
    for (int round = 0; round < rounds; ++round) {
      const fs::path twin = MakeFolder(base, count, why);
      if (twin.empty()) {
        fs::remove_all(folder);
        Fail(why);
      }
      const ToolRun find = RunTool({"find", twin.string(), "-type", "f", "-delete"});
      fs::remove_all(twin);
      std::unique_ptr<platform::Dos> dos = host::CreateLinuxDos("/opt/torbel/torbel");
      const double delete_s = TimeHandler(*dos, files::DeleteFiles, "*.*", nullptr);
      const size_t left = CountEntries(folder);
      std::printf("%-34s %10.1f ms   find -delete: %8.1f ms   (%.2f x; %zu left)\n", "K *.*",
                  delete_s * 1e3, find.seconds * 1e3, delete_s / find.seconds, left);
      k_ms.push_back(delete_s * 1e3);
      find_ms.push_back(find.seconds * 1e3);
      ratios.push_back(delete_s / find.seconds);
      if (round + 1 < rounds) {
        fs::remove_all(folder);
        folder = MakeFolder(base, count, why);
        if (folder.empty()) Fail(why);
        setenv("TORBEL_DRIVE_C", folder.c_str(), 1);
      }
    }
    std::printf("%-34s %10.1f ms   find -delete: %8.1f ms   (median ratio %.2f x of %d)\n",
                "K *.* median", Median(k_ms), Median(find_ms), Median(ratios), rounds);
  }
  fs::remove_all(folder);
  return 0;
}
