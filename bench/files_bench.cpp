// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the file services on large directories: D, K *.* and L of one file through the
// handlers, and one FindFirst/FindNext pass over the folder through the DOS layer alone, on the
// fake PC (virtual line, so only the server's own work is timed) with the Linux DOS layer on a
// temporary folder of 1,000 and 10,000 files. Prints figures; fails nothing.
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "catalog/message_table.h"
#include "core/context.h"
#include "files/files.h"
#include "host/dos/linux_dos.h"
#include "tests/fake/fake_platform.h"

namespace fs = std::filesystem;
using namespace torbel;

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A folder of `count` small files F0000000.TXT ... and one 64 KiB file BIG.BIN, as drive C.
fs::path MakeFolder(size_t count) {
  std::string tmpl = (fs::temp_directory_path() / "torbel-bench-XXXXXX").string();
  fs::path folder = mkdtemp(tmpl.data());
  char name[32];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "F%07zu.TXT", i);
    std::ofstream(folder / name) << "x";
  }
  std::ofstream(folder / "BIG.BIN", std::ios::binary) << std::string(65536, 'b');
  return folder;
}

struct Figures {
  double list_s = 0;
  double delete_s = 0;
  double send_s = 0;
  double find_s = 0;
  size_t found = 0;
  size_t listed_bytes = 0;
  size_t remaining = 0;
};

// Times one handler on a fresh fake PC over the folder's DOS layer.
template <typename Handler>
double TimeHandler(platform::Dos& dos, Handler handler, const char* argument, size_t* sent) {
  fake::FakePlatform fake;
  platform::Platform pc{fake.serial, fake.clock, fake.console, fake.speaker, dos};
  core::Context context(pc);
  catalog::AddBuiltInMessages(context.messages);
  dos.InstallCriticalErrorHandler(&context.replies);
  context.link.OpenPort();
  const double start = Now();
  handler(context, argument);
  const double seconds = Now() - start;
  dos.InstallCriticalErrorHandler(nullptr);
  if (sent != nullptr) *sent = fake.serial.sent.size();
  return seconds;
}

// One search over the whole folder, as the server's searches make it; the number of entries.
double TimeSearch(platform::Dos& dos, size_t& found) {
  const double start = Now();
  platform::FindData find;
  found = 0;
  if (dos.FindFirst("*.*", platform::kAttrDirectory, find) == platform::kDosOk) {
    do {
      ++found;
    } while (dos.FindNext(find) == platform::kDosOk);
  }
  return Now() - start;
}

Figures Measure(size_t count) {
  const fs::path folder = MakeFolder(count);
  setenv("TORBEL_DRIVE_C", folder.c_str(), 1);
  std::unique_ptr<platform::Dos> dos = host::CreateLinuxDos("/opt/torbel/torbel");
  Figures f;
  f.send_s = TimeHandler(*dos, files::SendFile, "BIG.BIN", nullptr);
  f.list_s = TimeHandler(*dos, files::ListDirectory, "", &f.listed_bytes);
  f.find_s = TimeSearch(*dos, f.found);
  f.delete_s = TimeHandler(*dos, files::DeleteFiles, "*.*", nullptr);
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) {
    ++f.remaining;
  }
  fs::remove_all(folder);
  return f;
}

}  // namespace

int main() {
  if (getenv("COMSPEC") == nullptr) setenv("COMSPEC", "C:\\COMMAND.COM", 1);
  const Figures small = Measure(1000);
  const Figures large = Measure(10000);
  std::printf("files_bench (fake line, Linux DOS layer)\n");
  std::printf("%-22s %12s %12s %8s\n", "", "1,000 files", "10,000 files", "ratio");
  auto row = [](const char* what, double a, double b) {
    std::printf("%-22s %10.1f ms %10.1f ms %8.1f\n", what, a * 1e3, b * 1e3, a > 0 ? b / a : 0);
  };
  row("D (listing)", small.list_s, large.list_s);
  row("FindFirst/FindNext", small.find_s, large.find_s);
  row("K *.*", small.delete_s, large.delete_s);
  row("L of 64 KiB", small.send_s, large.send_s);
  std::printf(
      "listing bytes: %zu / %zu; entries found: %zu / %zu; entries left after K: %zu / %zu\n",
      small.listed_bytes, large.listed_bytes, small.found, large.found, small.remaining,
      large.remaining);
  return 0;
}
