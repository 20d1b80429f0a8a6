// SPDX-License-Identifier: GPL-3.0-or-later
// COM1 as rfc2217: against ser2net, the serial server, whose device is a pty: lrzsz on the pty's
// other end sends and receives through ser2net and the server, and the pty's speed follows the
// server's SET-BAUDRATE commands (38400 baud for YMODEM, 19200 again after it). And torbel-client
// on rfc2217: through ser2net to a server's virtual port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/loopback.h"
#include "tests/ymodem_e2e/lrzsz_harness.h"

namespace torbel::e2e {
namespace {

constexpr time_t kStamp = 1592224496;
constexpr double kChildTimeout = 180;

speed_t LineSpeed(int master) {
  termios t;
  return tcgetattr(master, &t) == 0 ? cfgetospeed(&t) : B0;
}

// ser2net in the foreground with a configuration of its own; stopped by its PID.
class Ser2net {
 public:
  Ser2net(const fs::path& folder, const std::string& device, uint16_t port) {
    const fs::path config = folder / "ser2net.yaml";
    // 9600 baud in the configuration: the server's own settings must replace it. chardelay off
    // as the README's example has it.
    std::ofstream(config) << "connection: &torbel\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                          << "  connector: serialdev," << device << ",9600n82,local\n"
                          << "  options:\n"
                          << "    chardelay: false\n";
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(TORBEL_SER2NET, TORBEL_SER2NET, "-n", "-u", "-c", config.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Ser2net() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) usleep(20000);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(TORBEL_SER2NET).empty()) GTEST_SKIP() << "ser2net is not installed";
    root = MakeTempFolder("torbel-ser2net-");
    ASSERT_FALSE(root.empty());
    for (const char* name : {"device", "pc", "fetched"}) fs::create_directory(root / name);
    ASSERT_TRUE(line.ok());
    const uint16_t port = FreeLoopbackPort();
    ser2net = std::make_unique<Ser2net>(root, line.slave(), port);
    ASSERT_TRUE(ser2net->running());
    // The server tries again every second until ser2net listens.
    server = std::make_unique<ServerProcess>(
        TORBEL_BINARY, "rfc2217:127.0.0.1:" + std::to_string(port), root / "pc");
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i) answered = line.Attention();
    ASSERT_TRUE(answered) << "no answer through ser2net";
    EXPECT_EQ(LineSpeed(line.master()), static_cast<speed_t>(B19200));
  }
  void TearDown() override {
    server.reset();
    ser2net.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }

  // Runs a transfer program on the pty, noting the line's speeds while it runs.
  ChildRun Transfer(const std::vector<std::string>& argv, const fs::path& folder) {
    LineChild child(argv, line.master(), folder);
    return child.Wait(kChildTimeout, [&] { speeds.insert(LineSpeed(line.master())); });
  }
  // The speed after the transfer, once the server has set it back (within a few seconds).
  speed_t SpeedAfter() {
    for (int i = 0; i < 100 && LineSpeed(line.master()) != B19200; ++i) usleep(30000);
    return LineSpeed(line.master());
  }

  fs::path root;
  PtyLine line;
  std::unique_ptr<Ser2net> ser2net;
  std::unique_ptr<ServerProcess> server;
  std::set<speed_t> speeds;
};

TEST_F(Ser2netTest, YrOfOneMebibyteAt38400ThenBackTo19200) {
  const std::string data = RandomBytes(1 << 20, 7);
  WriteFile(root / "device" / "BIG.BIN", data, kStamp);
  line.Send("YR");
  const ChildRun run = Transfer({"sb", "--ymodem", "-k", "BIG.BIN"}, root / "device");
  ASSERT_TRUE(run.finished) << "sb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(speeds.count(B38400), 1u) << "the line never went to 38400 baud";
  EXPECT_EQ(SpeedAfter(), static_cast<speed_t>(B19200));
  EXPECT_EQ(line.LastTransferResult(), 0);
  EXPECT_TRUE(ReadFile(root / "pc" / "BIG.BIN") == data);
  EXPECT_EQ(ModificationTime(root / "pc" / "BIG.BIN"), kStamp);
}

TEST_F(Ser2netTest, YsOfOneMebibyteAt38400ThenBackTo19200) {
  // Every byte value, 0xFF (Telnet's IAC) included, many times over.
  const std::string data = RandomBytes(1 << 20, 8);
  WriteFile(root / "pc" / "BIG.BIN", data, kStamp);
  line.Send("YSBIG.BIN\r");
  const ChildRun run = Transfer({"rb", "--ymodem", "-u"}, root / "fetched");
  // rb's last ACK can be lost as it exits (see the lrzsz tests); this stands in for it.
  line.Send("\x06");
  line.Drain(0.3);
  ASSERT_TRUE(run.finished) << "rb did not end";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(speeds.count(B38400), 1u) << "the line never went to 38400 baud";
  EXPECT_EQ(SpeedAfter(), static_cast<speed_t>(B19200));
  EXPECT_EQ(line.LastTransferResult(), 0);
  EXPECT_TRUE(ReadFile(root / "fetched" / "BIG.BIN") == data);
}

// torbel-client on rfc2217: through ser2net to the server's virtual port: the client's Telnet
// carries YMODEM both ways and its speed changes.
TEST(Ser2netClientTest, ClientReachesTheServerBehindSer2net) {
  if (std::string(TORBEL_SER2NET).empty()) GTEST_SKIP() << "ser2net is not installed";
  const fs::path root = MakeTempFolder("torbel-ser2net-client-");
  ASSERT_FALSE(root.empty());
  for (const char* name : {"pc", "local", "back"}) fs::create_directory(root / name);
  const fs::path link = root / "com1";
  ServerProcess server(TORBEL_BINARY, "pty:" + link.string(), root / "pc");
  for (int i = 0; i < 200 && !fs::is_symlink(link); ++i) usleep(50000);
  ASSERT_TRUE(fs::is_symlink(link));
  const uint16_t port = FreeLoopbackPort();
  Ser2net ser2net(root, link.string(), port);
  const std::string data = RandomBytes(200000, 9);
  WriteFile(root / "local" / "DATA.BIN", data, kStamp);
  const int nothing = open("/dev/null", O_RDWR);
  const std::string address = "rfc2217:127.0.0.1:" + std::to_string(port);
  ChildRun run;
  // ser2net may not listen yet: the client then cannot open the port (status 3).
  for (int i = 0; i < 20; ++i) {
    run = RunOnLine({TORBEL_CLIENT_BINARY, "-p", address, "yput", "DATA.BIN"}, nothing,
                    root / "local", kChildTimeout);
    if (run.status != 3) break;
    usleep(200000);
  }
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(ReadFile(root / "pc" / "DATA.BIN") == data);
  run = RunOnLine({TORBEL_CLIENT_BINARY, "-p", address, "yget", "*.*", "../back"}, nothing,
                  root / "local", kChildTimeout);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(ReadFile(root / "back" / "DATA.BIN") == data);
  EXPECT_EQ(ModificationTime(root / "back" / "DATA.BIN"), kStamp);
  close(nothing);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace torbel::e2e
