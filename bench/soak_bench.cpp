// SPDX-License-Identifier: GPL-3.0-or-later
// One server over a pseudo-terminal serving a long run of mixed requests (H K M X L S T D YR YS
// YE C, failures among them), each answer checked against what it must be. Prints the server's
// resident memory and open descriptors after the first 100 requests, every 1000 and at the end,
// and any file left behind in the drive folder, which each round of requests empties again.
// Exit status 1 when an answer was wrong. Usage: soak_bench [requests (10000)] [server binary]
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "client/device_link.h"
#include "client/progress.h"
#include "client/ymodem_receiver.h"
#include "client/ymodem_sender.h"
#include "tests/e2e/server_process.h"

namespace fs = std::filesystem;
using torbel::client::DeviceLink;
using torbel::client::Status;
namespace ym = torbel::client::ymodem;

namespace {

constexpr std::time_t kStamp = 1592224496;
constexpr char kCtrlZ[] = "\x1a";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Visible form of control bytes for the report.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02x>", c);
      out += hex;
    }
  }
  return out;
}

class Soak {
 public:
  Soak(int requests, const std::string& binary)
      : requests_(requests), server_(Setup(binary)), device_(server_.device()) {}

  int Run();

 private:
  static torbel::e2e::ServerSetup Setup(const std::string& binary) {
    torbel::e2e::ServerSetup setup;
    setup.args = {"-q", "-z"};
    setup.binary = binary;
    return setup;
  }

  // ENQ up to ACK. Bytes before the ACK are the late answer of the request before, which must be
  // none (the server's XON and XOFF aside).
  bool Start() {
    if (!late_checked_) {
      std::string late;
      uint8_t byte;
      if (device_.SendBytes("\x05") != Status::kOk) return Fail("ENQ not sent");
      for (;;) {
        if (device_.ReadByte(byte, 5000) != Status::kOk) return Fail("no ACK");
        if (byte == 0x06) break;
        if (byte != 0x11 && byte != 0x13) late.push_back(static_cast<char>(byte));
      }
      if (!late.empty()) return Fail("unexpected answer " + Visible(late));
    } else if (device_.Enquire(5000) != Status::kOk) {
      return Fail("no ACK");
    }
    late_checked_ = true;
    Count();
    return true;
  }
  // Exactly `expected` comes, and then the next ENQ finds nothing more.
  bool Expect(const std::string& expected) {
    std::string got;
    uint8_t byte;
    while (got.size() < expected.size() && device_.ReadByte(byte, 10000) == Status::kOk) {
      got.push_back(static_cast<char>(byte));
    }
    if (got != expected) return Fail("answer " + Visible(got) + ", expected " + Visible(expected));
    return true;
  }
  bool Request(char letter, const std::string& argument, const std::string& expected) {
    return Start() && device_.SendCommand(letter, argument) == Status::kOk && Expect(expected);
  }
  bool Fail(const std::string& why) {
    if (failures_++ < 20) std::printf("request %d (round %d): %s\n", done_, round_, why.c_str());
    std::fflush(stdout);
    late_checked_ = true;
    return false;
  }
  void Count();
  void Report(const char* when);
  bool Round();
  bool Streams(const std::string& dir);
  bool Ymodem(const std::string& dir);
  bool Result(char expected);
  bool Clean();

  int requests_;
  torbel::e2e::ServerProcess server_;
  DeviceLink& device_;
  std::mt19937_64 random_{20261223};
  int done_ = 0;
  int round_ = 0;
  int failures_ = 0;
  int leftovers_ = 0;
  bool late_checked_ = true;
};

void Soak::Count() {
  ++done_;
  if (done_ == 100 || done_ % 1000 == 0) Report("after");
}

void Soak::Report(const char* when) {
  const std::string proc = "/proc/" + std::to_string(server_.pid());
  long rss_kib = -1;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss_kib = std::atol(line.c_str() + 6);
  }
  int fds = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(proc + "/fd", error); it != fs::directory_iterator();
       it.increment(error)) {
    ++fds;
  }
  std::printf("%s %5d requests: RSS %ld KiB, %d open descriptors, %d wrong answers\n", when, done_,
              rss_kib, fds, failures_);
  std::fflush(stdout);
}

std::string Data(std::mt19937_64& random, size_t most) {
  std::string data(random() % (most + 1), '\0');
  for (char& c : data) {
    c = static_cast<char>(random());
    if (c == '\x1a') c = 'z';
  }
  return data;
}

// S, T (the .BAK rule), L of the file and of a missing one, D.
bool Soak::Streams(const std::string& dir) {
  const fs::path folder = fs::path(server_.folder()) / dir;
  const std::string first = Data(random_, 4000);
  const std::string second = Data(random_, 4000);
  bool ok = true;
  for (const auto& [letter, data] : {std::pair{'S', first}, std::pair{'T', second}}) {
    ok = Start() && device_.SendCommand(letter, "F.TXT") == Status::kOk &&
         device_.SendStream(data) == Status::kOk && ok;
    late_checked_ = false;  // no answer: the next ENQ must meet nothing
  }
  if (!Start()) return false;
  late_checked_ = true;
  if (ReadFile(folder / "F.TXT") != second || ReadFile(folder / "F.BAK") != first) {
    ok = Fail("S and T: F.TXT or F.BAK holds the wrong data");
  }
  std::string got;
  ok = device_.SendCommand('L', "F.TXT") == Status::kOk &&
       device_.ReadStream(got, {.timeout_ms = 10000}) == Status::kOk && ok;
  if (got != second) ok = Fail("L sent other data");
  late_checked_ = false;
  ok = Request('L', "NONE.TXT", "#") && ok;
  ok = Start() && device_.SendCommand('D', "") == Status::kOk &&
       device_.ReadStream(got, {.timeout_ms = 10000}) == Status::kOk && ok;
  if (got.find("F.TXT") == std::string::npos || got.find("F.BAK") == std::string::npos) {
    ok = Fail("D lacks F.TXT or F.BAK");
  }
  late_checked_ = false;
  return ok;
}

// YE: the result byte of the last transfer.
bool Soak::Result(char expected) {
  return Start() && device_.SendBytes("YE") == Status::kOk && Expect(std::string(1, expected));
}

// YR of one file, YE, YS of it back, YE, YS of nothing, YE.
bool Soak::Ymodem(const std::string& dir) {
  const fs::path folder = fs::path(server_.folder()) / dir;
  const std::string data = Data(random_, 20000);
  torbel::client::Progress progress(false);
  bool ok =
      Start() && device_.SendBytes("YR") == Status::kOk &&
      ym::SendBatch(device_, {{"G.DAT", data, kStamp}}, progress).end == ym::TransferEnd::kDone;
  if (!ok) Fail("YR did not end well");
  if (ReadFile(folder / "G.DAT") != data) ok = Fail("YR stored other data");
  ok = Result('\0') && ok;
  const fs::path local = fs::temp_directory_path() / ("torbel-soak-" + std::to_string(getpid()));
  fs::create_directories(local);
  const bool sent =
      Start() && device_.SendBytes("YSG.DAT\r") == Status::kOk &&
      ym::ReceiveBatch(device_, {.dir = local.string()}, progress).end == ym::TransferEnd::kDone;
  if (!sent) ok = Fail("YS did not end well");
  if (ReadFile(local / "G.DAT") != data) ok = Fail("YS sent other data");
  fs::remove_all(local);
  ok = Result('\0') && ok;
  fs::create_directories(local);
  ok = Start() && device_.SendBytes("YSNONE.*\r") == Status::kOk &&
       ym::ReceiveBatch(device_, {.dir = local.string()}, progress).end == ym::TransferEnd::kDone &&
       ok;
  fs::remove_all(local);
  return Result('#') && ok;
}

bool Soak::Clean() {
  std::vector<std::string> left;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(server_.folder(), error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    left.push_back(it->path().lexically_relative(server_.folder()).string());
  }
  for (const std::string& name : left) {
    if (leftovers_++ < 20) std::printf("round %d left %s behind\n", round_, name.c_str());
  }
  return left.empty();
}

// One round: a folder made, used and removed again, with failures on the way.
bool Soak::Round() {
  const std::string dir = std::string("D").append(std::to_string(round_ % 5));
  bool ok = Request('M', dir, kCtrlZ);
  ok = Request('M', dir, "+") && ok;
  ok = Request('H', dir, kCtrlZ) && ok;
  ok = Request('H', "", "C:\\" + dir + kCtrlZ) && ok;
  ok = Streams(dir) && ok;
  if (round_ % 3 == 0) ok = Ymodem(dir) && ok;
  ok = Request('K', "*.*", kCtrlZ) && ok;
  ok = Request('K', "*.*", "#") && ok;
  ok = Request('H', "\\", kCtrlZ) && ok;
  ok = Request('X', dir, kCtrlZ) && ok;
  ok = Request('X', dir, "-") && ok;
  ok = Request('L', "..\\ESCAPE.TXT", "#") && ok;
  ok = Start() && device_.SendLetter('C') == Status::kOk && Expect("3") && ok;
  ok = Clean() && ok;
  ++round_;
  return ok;
}

int Soak::Run() {
  if (!server_.WaitForConsole("COM1", std::chrono::seconds(10))) {
    std::printf("the server did not start\n");
    return 1;
  }
  // The server answers once its port is open: C until it does, not counted.
  uint8_t digit = 0;
  for (int i = 0; i < 20 && device_.QuerySpeed(digit, 1000) != Status::kOk; ++i) {
  }
  while (done_ < requests_) {
    Round();
    if (failures_ > 200) break;
  }
  Report("at the end,");
  std::printf("%d rounds, %d wrong answers, %d files left behind\n", round_, failures_, leftovers_);
  return failures_ == 0 && leftovers_ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
  Soak soak(requests, argc > 2 ? argv[2] : "");
  return soak.Run();
}
