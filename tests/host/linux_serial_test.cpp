// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_serial.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host/line_settings.h"
#include "host/linux_clock.h"
#include "host/linux_console.h"
#include "host/monotonic.h"
#include "port_locks/uucp_lock.h"
#include "tests/host/host_test_support.h"

namespace torbel::host {
namespace {

using testing::PtyPair;
using testing::RecordingConsole;

// Lock files go to a folder of the test's own, never the system's.
class SerialTest : public ::testing::Test {
 protected:
  SerialTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "serial-locks-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) locks_ = pattern;
    env_["TORBEL_LOCK_DIR"] = locks_.string();
  }
  ~SerialTest() override { std::filesystem::remove_all(locks_); }
  LinuxSerialPort::Environment Env() {
    return [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
  }
  std::filesystem::path locks_;
  std::map<std::string, std::string> env_;
  RecordingConsole console_;
  PtyPair pty_;
};

TEST_F(SerialTest, OpenSetsTheLineTo19200Baud8N2Raw) {
  env_["TORBEL_COM2"] = pty_.slave;
  LinuxSerialPort port(console_, Env());
  port.Open(1);
  ASSERT_TRUE(port.is_open()) << console_.output;
  termios t;
  ASSERT_EQ(tcgetattr(pty_.master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_TRUE(port.SetBaudDivisor(3));
  ASSERT_EQ(tcgetattr(pty_.master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(console_.output, "");
}

TEST_F(SerialTest, CloseGivesBackTheSettingsFound) {
  termios before;
  ASSERT_EQ(tcgetattr(pty_.master, &before), 0);
  env_["TORBEL_COM1"] = pty_.slave;
  {
    LinuxSerialPort port(console_, Env());
    port.Open(0);
    ASSERT_TRUE(port.is_open());
    port.Close();
  }
  termios after;
  ASSERT_EQ(tcgetattr(pty_.master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  // The lock is given back too: another program can take the device now.
  const int fd = open(pty_.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

TEST_F(SerialTest, QueuedBytesReachTheLineAtFlushInOrder) {
  env_["TORBEL_COM1"] = pty_.slave;
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  std::string sent;
  for (int i = 0; i < 10000; ++i) {
    port.TransmitByte(static_cast<uint8_t>(i * 7));
    sent.push_back(static_cast<char>(i * 7));
  }
  port.Flush();
  EXPECT_EQ(pty_.Read(sent.size()), sent);
}

TEST_F(SerialTest, AFlowControlByteReachesTheLineAtOnceAfterTheQueuedBytes) {
  env_["TORBEL_COM1"] = pty_.slave;
  for (const bool paced : {false, true}) {
    LinuxSerialPort port(console_, Env());
    port.Open(0);
    port.SetPaced(paced);
    port.TransmitByte('a');
    port.TransmitNow(0x13);
    EXPECT_EQ(pty_.Read(2), "a\x13") << paced;  // no flush, no wait
    port.TransmitByte('b');
    port.Flush();
    EXPECT_EQ(pty_.Read(1), "b") << paced;
  }
}

TEST_F(SerialTest, ReceiveTakesAtMostRoomAndLeavesTheRest) {
  env_["TORBEL_COM1"] = pty_.slave;
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  pty_.Write("ABCDEFGH");
  pollfd p = {port.PollFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  uint8_t out[8] = {};
  ASSERT_EQ(port.Receive(out, 3), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "ABC");
  ASSERT_EQ(port.Receive(out, 8), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "DEFGH");
  EXPECT_EQ(port.Receive(out, 8), 0u);
}

TEST_F(SerialTest, PacedBytesGoInRunsThatKeepTheCharacterTime) {
  env_["TORBEL_COM1"] = pty_.slave;
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  port.SetPaced(true);
  const uint64_t start = MonotonicNs();
  // Seven runs of three: the first goes at once, each after it three character times later.
  for (int i = 0; i < 21; ++i) port.TransmitByte('x');
  EXPECT_GE(MonotonicNs() - start, 18 * CharacterTimeNs(19200));
  EXPECT_EQ(pty_.Read(21), std::string(21, 'x'));
  // A run not yet full is written when pacing ends.
  port.TransmitByte('y');
  port.SetPaced(false);
  EXPECT_EQ(pty_.Read(1), "y");
}

TEST_F(SerialTest, MissingDeviceIsReportedAndTheServerGoesOn) {
  env_["TORBEL_COM3"] = "/nonexistent/ttyX";
  LinuxSerialPort port(console_, Env());
  port.Open(2);
  EXPECT_FALSE(port.is_open());
  EXPECT_TRUE(std::filesystem::is_empty(locks_)) << "the lock goes with the failed open";
  EXPECT_EQ(console_.output,
            "COM3: cannot open /nonexistent/ttyX: No such file or directory (set TORBEL_COM3 to "
            "the device, or to pty for a virtual port)\n");
  port.TransmitByte('a');
  port.Flush();
  uint8_t b;
  EXPECT_EQ(port.Receive(&b, 1), 0u);
  EXPECT_EQ(port.PollFd(), -1);
  port.Close();
}

TEST_F(SerialTest, LockedDeviceIsReportedBusy) {
  env_["TORBEL_COM1"] = pty_.slave;
  const int other = open(pty_.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  EXPECT_FALSE(port.is_open());
  EXPECT_NE(console_.output.find("COM1: " + pty_.slave + " is in use by another program"),
            std::string::npos)
      << console_.output;
  close(other);
}

TEST_F(SerialTest, VirtualPortPrintsASlaveThatADeviceProgramCanUse) {
  env_["TORBEL_COM1"] = "pty";
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  ASSERT_TRUE(port.is_open());
  EXPECT_EQ(console_.output, "COM1 is the virtual port " + port.path() + "\n");
  const int device = open(port.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(device, 0);
  termios t;
  ASSERT_EQ(tcgetattr(device, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  port.TransmitByte(0x06);
  port.Flush();
  char got = 0;
  pollfd p = {device, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(read(device, &got, 1), 1);
  EXPECT_EQ(got, 0x06);
  // The device program closing its side is no hang-up for the server.
  close(device);
  uint8_t b;
  EXPECT_EQ(port.Receive(&b, 1), 0u);
  EXPECT_TRUE(port.is_open());
}

TEST_F(SerialTest, SecondServerOnTheVirtualPortFindsItBusyWhileADeviceProgramOpensIt) {
  env_["TORBEL_COM1"] = "pty";
  LinuxSerialPort first(console_, Env());
  first.Open(0);
  ASSERT_TRUE(first.is_open());
  RecordingConsole second_console;
  std::map<std::string, std::string> second_env = {{"TORBEL_COM1", first.path()}};
  LinuxSerialPort second(second_console, [&](const char* name) -> const char* {
    auto it = second_env.find(name);
    return it == second_env.end() ? nullptr : it->second.c_str();
  });
  second.Open(0);
  EXPECT_FALSE(second.is_open());
  EXPECT_EQ(second_console.output,
            "COM1: " + first.path() +
                " is in use by another program (the virtual port of torbel, PID " +
                std::to_string(getpid()) + ")\n");
  // A device program opens the slave and takes its lock as picocom and tio do.
  const int device = open(first.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(device, 0);
  EXPECT_EQ(flock(device, LOCK_EX | LOCK_NB), 0);
  close(device);
}

// A link in a runtime folder that others may write would be believed by torbel-client.
TEST_F(SerialTest, NoLinkIsMadeInARuntimeFolderOthersCouldWrite) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("serial_runtime_" + std::to_string(getpid()));
  std::filesystem::create_directory(folder);
  chmod(folder.c_str(), 0775);
  env_["XDG_RUNTIME_DIR"] = folder.string();
  env_["TORBEL_COM1"] = "pty:" + (folder / "torbel-COM1").string();
  {
    LinuxSerialPort port(console_, Env());
    port.Open(0);
    EXPECT_FALSE(port.is_open());
    EXPECT_NE(console_.output.find("COM1: the link " + (folder / "torbel-COM1").string() +
                                   " is not made: " + folder.string() +
                                   " has mode 0775: others may write in it"),
              std::string::npos)
        << console_.output;
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "torbel-COM1")));
  // A service's runtime folder is 0755: others may read it, not write it.
  chmod(folder.c_str(), 0755);
  {
    LinuxSerialPort port(console_, Env());
    port.Open(0);
    EXPECT_TRUE(port.is_open()) << console_.output;
  }
  std::filesystem::remove_all(folder);
}

TEST_F(SerialTest, VirtualPortWithAPathIsLinkedThereWhileOpen) {
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("serial_pty_link_" + std::to_string(getpid()));
  std::filesystem::remove(link);
  env_["TORBEL_COM2"] = "pty:" + link.string();
  LinuxSerialPort port(console_, Env());
  port.Open(1);
  ASSERT_TRUE(port.is_open()) << console_.output;
  EXPECT_EQ(std::filesystem::read_symlink(link), port.path());
  EXPECT_EQ(console_.output,
            "COM2 is the virtual port " + link.string() + " (a link to " + port.path() + ")\n");
  port.Close();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(SerialTest, LockedDeviceIsBusyBeforeItIsOpened) {
  std::ofstream(locks_ / "LCK..ttyQ5") << FormatLockPid(getppid());
  env_["TORBEL_COM1"] = "/nonexistent/ttyQ5";
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(console_.output, "COM1: /nonexistent/ttyQ5 is in use by process " +
                                 std::to_string(getppid()) + " (lock file " +
                                 (locks_ / "LCK..ttyQ5").string() + ")\n");
}

TEST_F(SerialTest, SettingThatNamesNoPortIsReported) {
  env_["TORBEL_COM4"] = "pty:";
  LinuxSerialPort port(console_, Env());
  port.Open(3);
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(console_.output,
            "COM4: TORBEL_COM4=pty: names no port (give the device, pty, or pty:PATH for a "
            "virtual port linked as PATH, or tcp:HOST:PORT, tcp-listen:[ADDR:]PORT or "
            "rfc2217:HOST:PORT)\n");
}

// The device is reached through a link that is removed once the line is lost: a pty number
// freed here may be handed to another program's new pty at once, and must not bring it back.
TEST_F(SerialTest, LostLineIsReportedOnceAndNotWatched) {
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("serial_lost_" + std::to_string(getpid()));
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty_.slave, link);
  env_["TORBEL_COM1"] = link.string();
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  ASSERT_TRUE(port.is_open());
  pty_.CloseMaster();
  uint8_t b;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(port.Receive(&b, 1), 0u);
  std::filesystem::remove(link);
  EXPECT_TRUE(port.is_lost());
  EXPECT_EQ(port.PollFd(), -1);
  EXPECT_NE(port.ServiceDeadline(), kNoDeadline);
  const std::string report = console_.output;
  EXPECT_NE(report.find("COM1: " + link.string() + " went away"), std::string::npos) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1);
  port.TransmitByte('a');  // dropped
  port.Flush();
  port.Service(port.ServiceDeadline());  // the device cannot be opened again: still lost
  EXPECT_TRUE(port.is_lost());
  EXPECT_EQ(console_.output, report);
}

// The device path is a link that first leads to one pseudo-terminal and, after that one is gone,
// to another: as a USB adapter unplugged and plugged in again.
TEST_F(SerialTest, LostDeviceIsTakenAgainWhenItComesBack) {
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("serial_link_" + std::to_string(getpid()));
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty_.slave, link);
  env_["TORBEL_COM1"] = link.string();
  LinuxSerialPort port(console_, Env());
  port.Open(0);
  ASSERT_TRUE(port.is_open());
  EXPECT_TRUE(port.SetBaudDivisor(3));
  pty_.CloseMaster();
  uint8_t b;
  EXPECT_EQ(port.Receive(&b, 1), 0u);
  ASSERT_TRUE(port.is_lost());

  PtyPair replugged;
  std::filesystem::remove(link);
  std::filesystem::create_symlink(replugged.slave, link);
  port.Service(port.ServiceDeadline());
  std::filesystem::remove(link);
  ASSERT_TRUE(port.is_open()) << console_.output;
  EXPECT_NE(console_.output.find("COM1: " + link.string() + " is back\n"), std::string::npos)
      << console_.output;
  termios t;
  ASSERT_EQ(tcgetattr(replugged.master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));  // the speed in force when lost
  port.TransmitByte('k');
  port.Flush();
  EXPECT_EQ(replugged.Read(1), "k");
}

TEST_F(SerialTest, TraceRecordsBothDirections) {
  const std::string trace =
      (std::filesystem::temp_directory_path() / ("serial_trace_" + std::to_string(getpid())))
          .string();
  env_["TORBEL_COM1"] = pty_.slave;
  env_["TORBEL_TRACE"] = trace;
  {
    LinuxSerialPort port(console_, Env());
    port.Open(0);
    port.TransmitByte(0x06);
    port.Flush();
    pty_.Write("\x05");
    pollfd p = {port.PollFd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t b;
    ASSERT_EQ(port.Receive(&b, 1), 1u);
    EXPECT_TRUE(port.SetBaudDivisor(3));
  }
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(trace);
  EXPECT_NE(text.str().find("PC>   06"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("PC<   05"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("---- speed 38400\n"), std::string::npos) << text.str();
  EXPECT_TRUE(text.str().starts_with(kTraceLegend)) << text.str();
}

// --- the waits ---

class ClockTest : public SerialTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(keys_), 0);
    env_["TORBEL_COM1"] = pty_.slave;
  }
  void TearDown() override {
    if (keys_[0] >= 0) close(keys_[0]);
    if (keys_[1] >= 0) close(keys_[1]);
  }
  void CloseKeys() {
    close(keys_[1]);
    keys_[1] = -1;
  }
  int keys_[2] = {-1, -1};
};

TEST_F(ClockTest, WaitFlushesOutputAndReturnsOnInput) {
  LinuxSerialPort port(console_, Env());
  LinuxConsole console(keys_[0], STDOUT_FILENO, false);
  LinuxClock clock(port, console);
  port.Open(0);
  port.TransmitByte(0x06);
  pty_.Write("\x05");
  clock.WaitUntil(platform::Clock::kForever);
  EXPECT_EQ(pty_.Read(1), "\x06");
  uint8_t b = 0;
  EXPECT_EQ(port.Receive(&b, 1), 1u);
  EXPECT_EQ(b, 0x05);
}

TEST_F(ClockTest, WaitEndsAtTheDeadline) {
  LinuxSerialPort port(console_, Env());
  LinuxConsole console(keys_[0], STDOUT_FILENO, false);
  LinuxClock clock(port, console);
  port.Open(0);
  const uint64_t deadline = clock.NowNs() + 20000000;
  while (clock.NowNs() < deadline) clock.WaitUntil(deadline);
  EXPECT_GE(clock.NowNs(), deadline);
}

TEST_F(ClockTest, KeysTypedDuringAWaitAreQueuedAndEscIsDecidedByItsPause) {
  LinuxSerialPort port(console_, Env());
  LinuxConsole console(keys_[0], STDOUT_FILENO, false);
  LinuxClock clock(port, console);
  port.Open(0);
  ASSERT_EQ(write(keys_[1], "a\x1b", 2), 2);
  for (int i = 0; i < 100 && !console.KeyWaiting(); ++i) clock.WaitUntil(platform::Clock::kForever);
  ASSERT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), 'a');
  // The ESC is pending until its pause has passed; a wait without deadline wakes for it.
  for (int i = 0; i < 100 && !console.KeyWaiting(); ++i) clock.WaitUntil(platform::Clock::kForever);
  ASSERT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), 0x1B);
}

TEST_F(ClockTest, EndedInputIsNoLongerWatched) {
  LinuxSerialPort port(console_, Env());
  LinuxConsole console(keys_[0], STDOUT_FILENO, false);
  LinuxClock clock(port, console);
  port.Open(0);
  ASSERT_EQ(write(keys_[1], "q", 1), 1);
  CloseKeys();
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.ReadKey(), 'q');
  EXPECT_FALSE(console.KeyWaiting());
  EXPECT_EQ(console.InputFd(), -1);
  EXPECT_EQ(console.ReadKey(), 0);
  // With the keyboard gone, a wait blocks on the port alone until its deadline.
  const uint64_t deadline = clock.NowNs() + 20000000;
  clock.WaitUntil(deadline);
  EXPECT_GE(clock.NowNs(), deadline);
}

TEST_F(ClockTest, HangUpSeenByTheWaitStopsWatchingThePort) {
  LinuxSerialPort port(console_, Env());
  LinuxConsole console(keys_[0], STDOUT_FILENO, false);
  LinuxClock clock(port, console);
  port.Open(0);
  pty_.CloseMaster();
  clock.WaitUntil(clock.NowNs() + 1000000000);
  EXPECT_TRUE(port.is_lost());
  EXPECT_EQ(port.PollFd(), -1);
}

// The reports of output the device does not read count one byte in the singular.
TEST_F(ClockTest, StuckOutputOfOneByteIsReportedInTheSingular) {
  LinuxSerialPort port(console_, Env());
  LinuxConsole console(keys_[0], STDOUT_FILENO, false);
  LinuxClock clock(port, console);
  port.Open(0);
  // Another writer fills the line, so that the port's one byte finds no room.
  const int other = open(pty_.slave.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // The pty moves written bytes on to its other side a moment later, which makes room again:
  // filled once a pause has made none.
  const std::string fill(4096, 'f');
  bool full = false;
  for (int round = 0; round < 100 && !full; ++round) {
    for (size_t chunk = fill.size(); chunk != 0; chunk /= 2) {
      while (write(other, fill.data(), chunk) > 0) {
      }
    }
    usleep(20000);
    full = write(other, fill.data(), 1) < 0 && errno == EAGAIN;
  }
  close(other);
  ASSERT_TRUE(full);
  port.TransmitByte('x');
  port.Flush();
  ASSERT_TRUE(port.OutputStuck()) << console_.output;
  EXPECT_NE(console_.output.find("; 1 byte waits for it\n"), std::string::npos) << console_.output;
  // One byte past the queue's bound is dropped.
  const std::string more(LinuxSerialPort::kQueueLimit, 'm');
  port.TransmitBytes(reinterpret_cast<const uint8_t*>(more.data()), more.size());
  port.Flush();
  for (int i = 0; i < 200 && port.OutputStuck(); ++i) {
    char buffer[65536];
    while (read(pty_.master, buffer, sizeof buffer) > 0) {
    }
    clock.WaitUntil(clock.NowNs() + 10000000);
  }
  EXPECT_FALSE(port.OutputStuck());
  EXPECT_NE(console_.output.find("the device reads again; 1 byte for it was dropped meanwhile\n"),
            std::string::npos)
      << console_.output;
}

TEST_F(ClockTest, OutputTheDeviceDoesNotReadWaitsQueuedAndGoesWhenItReadsAgain) {
  LinuxSerialPort port(console_, Env());
  LinuxConsole console(keys_[0], STDOUT_FILENO, false);
  LinuxClock clock(port, console);
  port.Open(0);
  // The line fills, then takes nothing for the deadline: the port's output is stuck, reported
  // once, and what the line did not take stays queued.
  std::string sent;
  for (int i = 0; i < 200000; ++i) sent.push_back(static_cast<char>('a' + i % 26));
  const uint64_t start = MonotonicNs();
  port.TransmitBytes(reinterpret_cast<const uint8_t*>(sent.data()), 100000);
  port.Flush();
  EXPECT_GE(MonotonicNs() - start, LinuxSerialPort::kStuckOutputNs);
  ASSERT_TRUE(port.OutputStuck());
  EXPECT_NE(console_.output.find("COM1: the line has taken no output for 10 s"), std::string::npos)
      << console_.output;
  // More bytes while stuck cost no wait; beyond the queue's bound they are dropped and counted.
  const uint64_t more = MonotonicNs();
  port.TransmitBytes(reinterpret_cast<const uint8_t*>(sent.data()) + 100000, 100000);
  port.Flush();
  EXPECT_LT(MonotonicNs() - more, 1000000000u);
  // The device reads again: the clock's waits write what waited, in order.
  std::string got;
  for (int i = 0; i < 200 && port.OutputStuck(); ++i) {
    got += pty_.Read(1);
    char buffer[65536];
    const ssize_t n = read(pty_.master, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    clock.WaitUntil(clock.NowNs() + 10000000);
  }
  got += pty_.Read(200000);
  EXPECT_FALSE(port.OutputStuck());
  // Nothing in the middle is missing: the line got a start of what was sent, and the bytes
  // beyond the queue's bound were dropped from the end.
  EXPECT_GT(got.size(), 4096u);
  EXPECT_LT(got.size(), sent.size());
  EXPECT_TRUE(sent.starts_with(got));
  EXPECT_NE(console_.output.find("COM1: the device reads again; "), std::string::npos)
      << console_.output;
  size_t lines = 0;
  for (size_t at = console_.output.find('\n'); at != std::string::npos;
       at = console_.output.find('\n', at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << console_.output;  // stuck, dropping, reads again
}

}  // namespace
}  // namespace torbel::host
