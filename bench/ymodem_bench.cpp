// YMODEM over an unpaced pty, side by side with lrzsz against itself: our YS to rb against sb to
// rb, and sb to our YR against sb to rb, for one file (16 MiB unless given in MiB). Prints
// throughput, CPU seconds per MiB and read/write system calls per MiB of each party; fails
// nothing. Usage: ymodem_bench [mib]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/ymodem_e2e/lrzsz_harness.h"

using namespace torbel::e2e;

namespace {

constexpr time_t kStamp = 1592224496;
constexpr double kTimeout = 600;

struct Figures {
  const char* what;
  bool ok = false;
  double seconds = 0;
  double peer_cpu = 0;    // the lrzsz program facing us (or the receiving rb of sb to rb)
  double our_cpu = 0;     // the server (or the sending sb of sb to rb)
  double our_calls = -1;  // read and write calls of the server
};

void Print(const Figures& f, double mib, double reference_seconds) {
  std::printf("%-22s %-4s %8.2f s %8.2f MiB/s  ratio %5.2f  cpu/MiB: us %.4f  peer %.4f", f.what,
              f.ok ? "ok" : "FAIL", f.seconds, mib / f.seconds, reference_seconds / f.seconds,
              f.our_cpu / mib, f.peer_cpu / mib);
  if (f.our_calls >= 0) std::printf("  calls/MiB %.0f", f.our_calls / mib);
  std::printf("\n");
}

Figures LrzszPair(const fs::path& root, const std::string& name, const std::string& data) {
  Figures f{"sb -> rb (reference)"};
  fs::create_directory(root / "ref");
  PtyLine line;
  const int slave = line.OpenSlave();
  LineChild rb({"rb", "--ymodem", "-u"}, slave, root / "ref");
  LineChild sb({"sb", "--ymodem", "-k", name}, line.master(), root / "device");
  const ChildRun sent = sb.Wait(kTimeout);
  const ChildRun received = rb.Wait(kTimeout);
  close(slave);
  f.seconds = sent.seconds;
  f.our_cpu = sent.cpu_seconds;  // the sender's share
  f.peer_cpu = received.cpu_seconds;
  f.ok = ReadFile(root / "ref" / name) == data;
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
  const ChildRun rb =
      RunOnLine({"rb", "--ymodem", "-u"}, line.master(), root / "fetched", kTimeout);
  f.our_cpu = server.CpuSeconds() - cpu;
  f.our_calls = static_cast<double>(ReadWriteCalls(server.pid()) - calls);
  line.Send("\x06");  // rb's last ACK, which its exit flush can drop
  line.Drain(0.3);
  f.seconds = rb.seconds;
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
  const ChildRun sb =
      RunOnLine({"sb", "--ymodem", "-k", name}, line.master(), root / "device", kTimeout);
  f.our_cpu = server.CpuSeconds() - cpu;
  f.our_calls = static_cast<double>(ReadWriteCalls(server.pid()) - calls);
  f.seconds = sb.seconds;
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

  std::printf("YMODEM over an unpaced pty, %.0f MiB, wall time of the lrzsz program\n", mib);
  const Figures send = OurSend(root, "OUT.BIN", data);
  const Figures receive = OurReceive(root, "IN.BIN", data);
  fs::copy_file(root / "device" / "IN.BIN", root / "device" / "OUT.BIN");
  const Figures reference = LrzszPair(root, "OUT.BIN", data);
  Print(reference, mib, reference.seconds);
  Print(send, mib, reference.seconds);
  Print(receive, mib, reference.seconds);
  std::printf("(reference: 'us' is sb, 'peer' is rb; ratio = reference time / time)\n");
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
