// SPDX-License-Identifier: GPL-3.0-or-later
// YMODEM over an unpaced pty, side by side with lrzsz against itself: our YS to rb against sb to
// rb, and sb to our YR against sb to rb, for one file (16 MiB unless given in MiB). Prints the
// data phase's throughput (the receiver's file growing from 5 % to 95 %; lrzsz's whole-second
// waits at the start and end are outside it), CPU seconds per MiB and the server's read/write
// system calls per MiB; fails nothing. Usage: ymodem_bench [mib]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ymodem_e2e/lrzsz_harness.h"

using namespace torbel::e2e;

namespace {

constexpr time_t kStamp = 1592224496;
constexpr double kTimeout = 600;
// rb on a pty now and then misses a block that follows its ACK at once, and sb then waits out its
// own time-out: the reference run is given up after this long.
constexpr double kReferenceTimeout = 240;

// Watches a file grow while it is received: the data phase runs from 5 % to 95 % of its size.
// With a receiving process given, its open files in the folder are watched (a working file has
// no name to look for).
struct Progress {
  std::vector<fs::path> candidates;
  uint64_t total = 0;
  pid_t receiver = 0;
  fs::path folder = {};
  double at_5 = 0;
  double at_95 = 0;

  std::vector<fs::path> OpenFiles() const {
    std::vector<fs::path> open;
    std::error_code error;
    const fs::path fds = "/proc/" + std::to_string(receiver) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds, error)) {
      const fs::path target = fs::read_symlink(entry.path(), error);
      if (!error && target.parent_path() == folder) open.push_back(entry.path());
    }
    return open;
  }

  void Look() {
    for (const fs::path& path : receiver != 0 ? OpenFiles() : candidates) {
      std::error_code error;
      const uint64_t size = fs::file_size(path, error);
      if (error) continue;
      const double now = Now();
      if (at_5 == 0 && size * 20 >= total) at_5 = now;
      if (at_95 == 0 && size * 20 >= total * 19) at_95 = now;
    }
  }
  double Seconds() const { return at_95 > at_5 ? at_95 - at_5 : 0; }
};

struct Figures {
  const char* what;
  bool ok = false;
  double seconds = 0;        // the data phase, 5 % to 95 %
  double total_seconds = 0;  // the lrzsz program from start to end
  double peer_cpu = 0;       // the lrzsz program facing us (or the receiving rb of sb to rb)
  double our_cpu = 0;        // the server (or the sending sb of sb to rb)
  double our_calls = -1;     // read and write calls of the server
};

void Print(const Figures& f, double mib) {
  const double data_mib = 0.9 * mib;
  std::printf(
      "%-22s %-4s data %6.2f s %8.2f MiB/s (whole run %6.2f s)  cpu/MiB: us %.4f  peer %.4f",
      f.what, f.ok ? "ok" : "FAIL", f.seconds, data_mib / f.seconds, f.total_seconds,
      f.our_cpu / mib, f.peer_cpu / mib);
  if (f.our_calls >= 0) std::printf("  read/write calls/MiB %.0f", f.our_calls / mib);
  std::printf("\n");
}

Figures LrzszPair(const fs::path& root, const std::string& name, const std::string& data) {
  Figures f{"sb -> rb (reference)"};
  fs::create_directory(root / "ref");
  PtyLine line;
  const int slave = line.OpenSlave();
  // As in the other runs, rb is on the master and the sender on the slave.
  LineChild rb({"rb", "--ymodem", "-u"}, line.master(), root / "ref");
  LineChild sb({"sb", "--ymodem", "-k", name}, slave, root / "device");
  Progress progress{{root / "ref" / name}, data.size()};
  const ChildRun received = rb.Wait(kReferenceTimeout, [&] { progress.Look(); });
  // rb's exit flush can drop its last ACK, and sb then waits for it: sb gets a moment only.
  const ChildRun sent = sb.Wait(received.seconds + 2);
  close(slave);
  f.seconds = progress.Seconds();
  f.total_seconds = received.seconds;
  f.our_cpu = sent.cpu_seconds;  // the sender's share
  f.peer_cpu = received.cpu_seconds;
  f.ok = received.finished && ReadFile(root / "ref" / name) == data;
  return f;
}

Figures OurSend(const fs::path& root, const std::string& name, const std::string& data) {
  Figures f{"YS -> rb"};
  fs::create_directory(root / "fetched");
  PtyLine line;
  ServerProcess server(TORBEL_BINARY, line.slave(), root / "pc");
  if (!line.Attention()) return f;
  const double cpu = server.CpuSeconds();
  const uint64_t calls = ReadWriteCalls(server.pid());
  line.Send("YS" + name + "\r");
  Progress progress{{root / "fetched" / name}, data.size()};
  LineChild child({"rb", "--ymodem", "-u"}, line.master(), root / "fetched");
  const ChildRun rb = child.Wait(kTimeout, [&] { progress.Look(); });
  f.our_cpu = server.CpuSeconds() - cpu;
  f.our_calls = static_cast<double>(ReadWriteCalls(server.pid()) - calls);
  line.Send("\x06");  // rb's last ACK, which its exit flush can drop
  line.Drain(0.3);
  f.seconds = progress.Seconds();
  f.total_seconds = rb.seconds;
  f.peer_cpu = rb.cpu_seconds;
  f.ok = line.LastTransferResult() == 0 && ReadFile(root / "fetched" / name) == data;
  return f;
}

Figures OurReceive(const fs::path& root, const std::string& name, const std::string& data) {
  Figures f{"sb -> YR"};
  PtyLine line;
  ServerProcess server(TORBEL_BINARY, line.slave(), root / "pc");
  if (!line.Attention()) return f;
  const double cpu = server.CpuSeconds();
  const uint64_t calls = ReadWriteCalls(server.pid());
  line.Send("YR");
  Progress progress{{}, data.size(), server.pid(), root / "pc"};
  LineChild child({"sb", "--ymodem", "-k", name}, line.master(), root / "device");
  const ChildRun sb = child.Wait(kTimeout, [&] { progress.Look(); });
  f.our_cpu = server.CpuSeconds() - cpu;
  f.our_calls = static_cast<double>(ReadWriteCalls(server.pid()) - calls);
  f.seconds = progress.Seconds();
  f.total_seconds = sb.seconds;
  f.peer_cpu = sb.cpu_seconds;
  f.ok = line.LastTransferResult() == 0 && ReadFile(root / "pc" / name) == data;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = argc > 1 ? std::atof(argv[1]) : 16;
  const size_t size = static_cast<size_t>(mib * 1024 * 1024);
  const fs::path root = MakeTempFolder("torbel-ymodem-bench-");
  for (const char* folder : {"device", "pc"}) fs::create_directory(root / folder);
  const std::string data = RandomBytes(size, 1);
  WriteFile(root / "pc" / "OUT.BIN", data, kStamp);
  WriteFile(root / "device" / "IN.BIN", data, kStamp);
  setenv("TZ", "UTC", 1);

  setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("YMODEM over an unpaced pty, %.0f MiB, data phase and (all) the lrzsz program\n",
              mib);
  const Figures send = OurSend(root, "OUT.BIN", data);
  Print(send, mib);
  const Figures receive = OurReceive(root, "IN.BIN", data);
  Print(receive, mib);
  fs::copy_file(root / "device" / "IN.BIN", root / "device" / "OUT.BIN");
  const Figures reference = LrzszPair(root, "OUT.BIN", data);
  Print(reference, mib);
  std::printf("(reference: 'us' is sb, 'peer' is rb)\n");
  if (reference.seconds > 0) {
    std::printf("throughput against sb -> rb: YS -> rb %.2f, sb -> YR %.2f\n",
                reference.seconds / send.seconds, reference.seconds / receive.seconds);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
