// SPDX-License-Identifier: GPL-3.0-or-later
// The built server behind a line that damages bytes (bench/paced_relay with a fault plan): for
// each fault rate, YR and YS of random files (0 to 200 KiB) with the project's device driver and
// with lrzsz, then L, S, T and D. Each outcome is classed as a success (the file or stream
// arrived byte-equal, with its time for YMODEM), a clean failure (the transfer ended with the
// cancel sequence or a time-out, nothing damaged kept under a final name, the earlier copy kept)
// or a fault; after every request the server must answer ENQ again. Prints the counts per rate;
// fails nothing. Usage:
//   fault_bench [-s seed] [-n files] [-r rate,...] [-p] [-b seconds per part] [-v] [-o parts]
//               [-x server program]
// -p paces the line at its speed (default: unpaced); -v tells why the driver gave up; -o picks
// the parts (default yr,ys,sb,rb,ref,streams: YR and YS with the device driver, then with lrzsz,
// then lrzsz's own pair sb -> rb as the reference).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paced_relay.h"
#include "client/device_link.h"
#include "client/progress.h"
#include "client/ymodem_receiver.h"
#include "client/ymodem_sender.h"
#include "tests/e2e/server_process.h"

namespace fs = std::filesystem;
using torbel::bench::FaultPlan;
using torbel::bench::PacedRelay;
using torbel::client::DeviceLink;
using torbel::client::DevicePort;
using torbel::client::Status;
namespace ym = torbel::client::ymodem;

namespace {

constexpr std::time_t kStamp = 1592224496;  // an even second: DOS keeps times in 2 s steps
const std::string kEarlier = "the earlier copy\r\n";

struct Counts {
  int success = 0;
  int clean = 0;
  int fault = 0;
  int no_answer = 0;  // the server did not answer ENQ afterwards
  int skipped = 0;    // not tried: the part's time ran out
  std::vector<std::string> notes;
};

struct Options {
  uint64_t seed = 11;
  int files = 50;
  std::vector<double> rates = {0.0001, 0.001, 0.01};
  bool paced = false;
  double budget_s = 600;
  std::string parts = "yr,ys,sb,rb,ref,streams";
  std::string server;  // the server program; empty for the one this tree built
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string RandomData(std::mt19937_64& random, size_t size) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& data, std::time_t mtime) {
  std::ofstream(path, std::ios::binary) << data;
  const utimbuf times{mtime, mtime};
  utime(path.c_str(), &times);
}

fs::path MakeTempFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return mkdtemp(pattern.data());
}

// Starts an lrzsz program with its standard input and output on the line, in `folder`.
pid_t StartOnLine(const std::vector<std::string>& args, const std::string& port,
                  const fs::path& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A descriptor of its own: the driver's is non-blocking, which lrzsz does not expect.
    const int line = open(port.c_str(), O_RDWR | O_NOCTTY);
    dup2(line, 0);
    dup2(line, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// True when the program exited with status 0 before `end` (it is killed after that).
bool FinishedWell(pid_t pid, double end) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    usleep(20000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs an lrzsz program on the line; true when it exited with status 0 within `timeout` seconds.
bool RunOnLine(const std::vector<std::string>& args, const std::string& port,
               const fs::path& folder, double timeout) {
  return FinishedWell(StartOnLine(args, port, folder), Now() + timeout);
}

// The server behind the damaging relay, and the device driver on the relay's far end.
struct Rig {
  Rig(const FaultPlan& plan, const std::string& binary) : relay(plan), server(Setup(binary)) {
    int error = 0;
    device = std::make_unique<DeviceLink>(DevicePort::Open(relay.device_port(), error));
    server.WaitForConsole("COM1", std::chrono::seconds(5));
  }
  torbel::e2e::ServerSetup Setup(const std::string& binary) const {
    torbel::e2e::ServerSetup setup;
    setup.binary = binary;
    setup.args = {"-q"};
    setup.env["TORBEL_COM1"] = relay.server_port();
    return setup;
  }
  // ENQ answered by ACK within two minutes: a transfer the device gave up may keep the server
  // busy with its own retries for a while, and each ENQ may be damaged on the way.
  bool Answers() {
    const double end = Now() + 120;
    while (Now() < end) {
      DrainConsole();
      // Six seconds each: a PC that ends a failed transfer drains the line until it has been
      // quiet for five, and an ENQ sent sooner would keep it draining.
      if (device->Enquire(6000) == Status::kOk) {
        // A letter the server does not know: it prints a message and sends nothing.
        device->SendBytes("?");
        Quiet(300);
        return true;
      }
    }
    return false;
  }
  // Reads what the server printed: a console nobody reads would stop it at its next message.
  void DrainConsole() { server.WaitForConsole("\x01", std::chrono::milliseconds(1)); }
  // Drops what arrives until the line has been quiet for `ms`.
  void Quiet(int ms) {
    DrainConsole();
    uint8_t byte;
    for (int i = 0; i < 100000 && device->ReadByte(byte, ms) == Status::kOk; ++i) {
    }
  }
  fs::path drive() const { return server.folder(); }

  PacedRelay relay;
  torbel::e2e::ServerProcess server;
  std::unique_ptr<DeviceLink> device;
};

bool SameTime(const fs::path& path, std::time_t mtime) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_mtime == mtime;
}

// What the drive holds under the name after a transfer that did not succeed: nothing, or the
// earlier copy. Anything else is damaged data under a final name.
bool CleanlyKept(const fs::path& path) {
  return !fs::exists(path) || ReadFile(path) == kEarlier;
}

bool g_verbose = false;

// With -v: why the driver gave up a transfer.
void Why(Counts& counts, const std::string& text) {
  if (g_verbose && text.back() != ' ' && counts.notes.size() < 20) counts.notes.push_back(text);
}

void Record(Counts& counts, bool ok, bool clean, const std::string& what) {
  if (ok) {
    ++counts.success;
  } else if (clean) {
    ++counts.clean;
  } else {
    ++counts.fault;
    if (counts.notes.size() < 5) counts.notes.push_back(what);
  }
}

using Part = void (*)(Rig& rig, int index, std::mt19937_64& random, Counts& counts, bool lrzsz);

void YrOne(Rig& rig, int index, std::mt19937_64& random, Counts& counts, bool lrzsz) {
  const std::string name = std::string("F").append(std::to_string(index)).append(".DAT");
  const std::string data = RandomData(random, random() % (200 * 1024 + 1));
  const fs::path target = rig.drive() / name;
  WriteFile(target, kEarlier, kStamp - 86400);
  bool done = false;
  if (rig.device->Enquire(2000) == Status::kOk && rig.device->SendBytes("YR") == Status::kOk) {
    if (lrzsz) {
      const fs::path local = MakeTempFolder("torbel-fault-sb");
      WriteFile(local / name, data, kStamp);
      done = RunOnLine({"sb", "--ymodem", "-k", name}, rig.relay.device_port(), local, 300);
      fs::remove_all(local);
    } else {
      torbel::client::Progress progress(false);
      const ym::TransferOutcome outcome =
          ym::SendBatch(*rig.device, {{name, data, kStamp}}, progress);
      done = outcome.end == ym::TransferEnd::kDone;
      Why(counts, "YR " + name + ": " + outcome.message);
    }
  }
  rig.Quiet(1000);
  const bool equal = fs::exists(target) && ReadFile(target) == data && SameTime(target, kStamp);
  std::string detail;
  if (!equal) {
    const std::string stored = ReadFile(target);
    detail = fs::exists(target)
                 ? ": " + std::to_string(stored.size()) + " of " + std::to_string(data.size()) +
                       " bytes, data " + (stored == data ? "equal" : "differs") + ", time " +
                       (SameTime(target, kStamp) ? "equal" : "differs")
                 : ": no file";
  }
  Record(counts, done && equal, !done && (equal || CleanlyKept(target)),
         "YR " + name + (done ? " done but the file differs" : " failed and left damaged data") +
             detail);
  fs::remove(target);
}

void YsOne(Rig& rig, int index, std::mt19937_64& random, Counts& counts, bool lrzsz) {
  const std::string name = std::string("G").append(std::to_string(index)).append(".DAT");
  const std::string data = RandomData(random, random() % (200 * 1024 + 1));
  WriteFile(rig.drive() / name, data, kStamp);
  const fs::path local = MakeTempFolder("torbel-fault-rb");
  bool done = false;
  if (rig.device->Enquire(2000) == Status::kOk &&
      rig.device->SendBytes("YS" + name + "\r") == Status::kOk) {
    if (lrzsz) {
      done = RunOnLine({"rb", "--ymodem", "-u"}, rig.relay.device_port(), local, 300);
    } else {
      torbel::client::Progress progress(false);
      const ym::TransferOutcome outcome =
          ym::ReceiveBatch(*rig.device, {.dir = local.string()}, progress);
      done = outcome.end == ym::TransferEnd::kDone;
      Why(counts, "YS " + name + ": " + outcome.message);
    }
  }
  rig.Quiet(1000);
  const fs::path got = local / name;
  const bool equal = fs::exists(got) && ReadFile(got) == data && SameTime(got, kStamp);
  const bool kept = ReadFile(rig.drive() / name) == data;
  std::string detail;
  if (done && !equal) {
    const std::string copy = ReadFile(got);
    detail = fs::exists(got)
                 ? ": " + std::to_string(copy.size()) + " of " + std::to_string(data.size()) +
                       " bytes, data " + (copy == data ? "equal" : "differs") + ", time " +
                       (SameTime(got, kStamp) ? "equal" : "differs")
                 : ": no file";
  }
  // Done with no file: the request's name was damaged on the way, and the PC found nothing to
  // send (YE then tells '#'); nothing was lost.
  const bool nothing_sent = done && fs::is_empty(local);
  Record(
      counts, done && equal && kept, (!done || nothing_sent) && kept,
      "YS " + name + (done ? " done but the copy differs" : " failed and lost the file") + detail);
  fs::remove_all(local);
  fs::remove(rig.drive() / name);
}

// L, S, T and D in turn: each stream must end with Ctrl-Z or the driver's time-out, S and T keep
// the earlier copy as .BAK, and nothing is kept damaged under a name when the request failed.
void StreamOne(Rig& rig, int index, std::mt19937_64& random, Counts& counts, bool) {
  const char letter = "LSTD"[index % 4];
  const std::string name = std::string("H").append(std::to_string(index)).append(".TXT");
  std::string data = RandomData(random, random() % (8 * 1024 + 1));
  for (char& c : data) c = c == '\x1a' ? 'z' : c;
  const fs::path path = rig.drive() / name;
  WriteFile(path, letter == 'L' ? data : kEarlier, kStamp);
  const double start = Now();
  bool ok = false;
  bool clean = false;
  if (rig.device->Enquire(2000) != Status::kOk ||
      rig.device->SendCommand(letter, letter == 'D' ? "" : name) != Status::kOk) {
    clean = true;  // the request never started: nothing may have changed
    ok = false;
  } else if (letter == 'L' || letter == 'D') {
    std::string got;
    const Status s = rig.device->ReadStream(got, {.timeout_ms = 8000});
    ok = s == Status::kOk && (letter == 'D' ? got.find(name) != std::string::npos : got == data);
    clean = Now() - start < 60;  // ended by Ctrl-Z or the time-out, not hung
  } else {
    rig.device->SendStream(data);
    rig.Quiet(1500);
    const fs::path backup =
        rig.drive() / std::string("H").append(std::to_string(index)).append(".BAK");
    ok = ReadFile(path) == data && ReadFile(backup) == kEarlier;
    // The .BAK rule: once the file was replaced, its earlier copy is the backup.
    clean = ReadFile(path) == kEarlier || ReadFile(backup) == kEarlier;
    fs::remove(backup);
  }
  rig.Quiet(1000);
  Record(counts, ok, clean, std::string(1, letter) + " " + name + " broke its rule");
  fs::remove(path);
}

// The reference: lrzsz's own pair, sb on the device's end and rb on the server's, through a
// relay with the same plan. Success is rb's copy byte-equal with its time and both programs
// content; a clean failure leaves no damaged copy.
void ReferenceOne(PacedRelay& relay, int index, std::mt19937_64& random, Counts& counts) {
  const std::string name = "F" + std::to_string(index) + ".DAT";
  const std::string data = RandomData(random, random() % (200 * 1024 + 1));
  const fs::path from = MakeTempFolder("torbel-fault-ref-sb");
  const fs::path to = MakeTempFolder("torbel-fault-ref-rb");
  WriteFile(from / name, data, kStamp);
  const pid_t rb = StartOnLine({"rb", "--ymodem", "-u"}, relay.server_port(), to);
  usleep(100000);
  const pid_t sb = StartOnLine({"sb", "--ymodem", "-k", name}, relay.device_port(), from);
  // rb decides: its last ACK may be lost to its own exit path, and sb then waits in vain.
  const bool received = FinishedWell(rb, Now() + 300);
  FinishedWell(sb, Now() + 3);
  const fs::path got = to / name;
  const bool equal = fs::exists(got) && ReadFile(got) == data && SameTime(got, kStamp);
  const bool done = received;
  Record(counts, done && equal, !done && (equal || !fs::exists(got) || ReadFile(got).empty()),
         "sb->rb " + name + (done ? " done but the copy differs" : " failed and kept damage"));
  fs::remove_all(from);
  fs::remove_all(to);
  usleep(300000);  // both programs gone: what they left on the line goes nowhere
}

void PrintCounts(double rate, const char* title, const Counts& counts,
                 const torbel::bench::RelayStats& stats) {
  std::printf(
      "rate %7.4f %%  %-22s success %3d  clean failure %3d  fault %3d  no answer %d  not tried %d"
      "  (faults: %llu flips %llu drops %llu doubles %llu inserts %llu stalls)\n",
      rate * 100, title, counts.success, counts.clean, counts.fault, counts.no_answer,
      counts.skipped, static_cast<unsigned long long>(stats.faults.flipped),
      static_cast<unsigned long long>(stats.faults.dropped),
      static_cast<unsigned long long>(stats.faults.duplicated),
      static_cast<unsigned long long>(stats.faults.inserted),
      static_cast<unsigned long long>(stats.faults.stalls));
  for (const std::string& note : counts.notes) std::printf("    %s\n", note.c_str());
  std::fflush(stdout);
}

FaultPlan PlanFor(const Options& options, double rate) {
  FaultPlan plan;
  plan.seed = options.seed;
  plan.rate = rate;
  plan.stall_rate = rate / 100;
  plan.paced = options.paced;
  return plan;
}

void RunReference(const Options& options, double rate) {
  PacedRelay relay(PlanFor(options, rate));
  std::mt19937_64 random(options.seed);
  Counts counts;
  const double end = Now() + options.budget_s;
  for (int i = 0; i < options.files; ++i) {
    if (Now() > end) {
      counts.skipped = options.files - i;
      break;
    }
    ReferenceOne(relay, i, random, counts);
  }
  PrintCounts(rate, "reference, sb -> rb", counts, relay.Stop());
}

void RunPart(const char* title, Part part, bool lrzsz, const Options& options, double rate,
             int repeats) {
  Rig rig(PlanFor(options, rate), options.server);
  std::mt19937_64 random(options.seed);
  Counts counts;
  const double end = Now() + options.budget_s;
  for (int i = 0; i < repeats; ++i) {
    if (Now() > end) {
      counts.skipped = repeats - i;
      break;
    }
    part(rig, i, random, counts, lrzsz);
    if (!rig.Answers()) {
      ++counts.no_answer;
      break;
    }
  }
  PrintCounts(rate, title, counts, rig.relay.Stop());
}

Options Parse(int argc, char** argv) {
  Options options;
  int opt;
  while ((opt = getopt(argc, argv, "s:n:r:pb:vo:x:")) != -1) {
    if (opt == 's') options.seed = std::strtoull(optarg, nullptr, 10);
    if (opt == 'n') options.files = std::atoi(optarg);
    if (opt == 'p') options.paced = true;
    if (opt == 'v') g_verbose = true;
    if (opt == 'o') options.parts = optarg;
    if (opt == 'x') options.server = optarg;
    if (opt == 'b') options.budget_s = std::atof(optarg);
    if (opt == 'r') {
      options.rates.clear();
      std::stringstream list(optarg);
      for (std::string item; std::getline(list, item, ',');)
        options.rates.push_back(std::atof(item.c_str()));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  std::printf("seed %llu, %d files per part, %s line, at most %.0f s per part\n",
              static_cast<unsigned long long>(options.seed), options.files,
              options.paced ? "paced" : "unpaced", options.budget_s);
  for (const double rate : options.rates) {
    const auto wanted = [&](const char* part) {
      return ("," + options.parts + ",").find(std::string(",").append(part).append(",")) !=
             std::string::npos;
    };
    if (wanted("yr")) RunPart("YR, device driver", YrOne, false, options, rate, options.files);
    if (wanted("ys")) RunPart("YS, device driver", YsOne, false, options, rate, options.files);
    if (wanted("sb")) RunPart("YR, lrzsz sb", YrOne, true, options, rate, options.files);
    if (wanted("rb")) RunPart("YS, lrzsz rb", YsOne, true, options, rate, options.files);
    if (wanted("ref")) RunReference(options, rate);
    if (wanted("streams")) {
      RunPart("L S T D, device driver", StreamOne, false, options, rate, 4 * options.files);
    }
  }
  return 0;
}
