// SPDX-License-Identifier: GPL-3.0-or-later
// torbel-client against a PC that the test plays byte by byte on a pseudo-terminal's master:
// answers a real server never gives (names it was not asked for, control bytes in names and
// listings), and a second client on the same port while the first one runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/block_framer.h"
#include "client/local_file.h"
#include "client/ymodem_header.h"
#include "tests/e2e/child_output.h"
#include "tests/e2e/pty_master.h"

namespace torbel::client {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Finished {
  int status = -1;
  std::string out, err;
};

// One client process with its output pipes.
class ClientProcess {
 public:
  // `address_space`, when set, limits the client's virtual memory (RLIMIT_AS) to that many bytes.
  ClientProcess(const std::string& port, const std::vector<std::string>& args,
                const std::string& cwd, rlim_t address_space = 0) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      const rlimit limit = {address_space, address_space};
      if (address_space != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
      std::vector<std::string> all = {TORBEL_CLIENT_BINARY, "-p", port};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TORBEL_CLIENT_BINARY, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~ClientProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  pid_t pid() const { return pid_; }

  // Waits up to `timeout_ms` for the end, reading the output meanwhile.
  Finished Wait(int timeout_ms = 30000) {
    Finished done;
    done.status = e2e::CollectUntilEnd(pid_, out_, err_, std::chrono::milliseconds(timeout_ms),
                                       done.out, done.err);
    pid_ = -1;
    return done;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

class ScriptedPcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = e2e::OpenPtyMaster(slave_);
    ASSERT_GE(master_, 0);
    std::string pattern = (fs::temp_directory_path() / "torbel-scripted-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    local_ = pattern;
  }
  void TearDown() override {
    client_.reset();
    close(master_);
    fs::remove_all(local_);
  }

  void Start(const std::vector<std::string>& args, rlim_t address_space = 0) {
    client_ = std::make_unique<ClientProcess>(slave_, args, local_, address_space);
  }
  // Reads until `bytes` came after what earlier calls took; false after 10 s.
  bool Expect(const std::string& bytes) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      const size_t at = seen_.find(bytes, taken_);
      if (at != std::string::npos) {
        taken_ = at + bytes.size();
        return true;
      }
      if (Clock::now() >= deadline) return false;
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) seen_.append(buffer, static_cast<size_t>(n));
    }
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // ENQ answered with ACK, then the request.
  bool Acknowledge(const std::string& request) {
    if (!Expect("\x05")) return false;
    Send("\x06");
    return Expect(request);
  }
  // After a command without a result: the client's ENQ and C, which find the PC idle.
  bool ConfirmIdle() {
    if (!Acknowledge("C")) return false;
    Send("3");
    return true;
  }
  // A YMODEM batch that the PC sends to a streaming client: each file's header and data after
  // its 'G's, the client's ACK of each EOT, the empty header, then YE answered with success.
  bool SendBatch(const std::string& request,
                 const std::vector<std::pair<std::string, std::string>>& files) {
    if (!Acknowledge("C")) return false;
    Send("1");  // slow mode: the line stays at 19200 baud
    if (!Acknowledge(request)) return false;
    for (const auto& [name, data] : files) {
      const std::string header =
          *ymodem::BuildHeader({name, static_cast<uint64_t>(data.size()), std::nullopt});
      if (!Expect("G")) return false;
      Send(ymodem::FrameBlock(0, header, ymodem::kShortBlock, ymodem::Check::kCrc16));
      if (!Expect("G")) return false;
      Send(ymodem::FrameBlock(1, data, ymodem::kShortBlock, ymodem::Check::kCrc16) + "\x04");
      if (!Expect("\x06")) return false;
    }
    if (!Expect("G")) return false;
    Send(ymodem::FrameBlock(0, std::string(128, '\0'), ymodem::kShortBlock, ymodem::Check::kCrc16));
    if (!Acknowledge("YE")) return false;
    Send(std::string(1, '\0'));
    return true;
  }

  // yput up to its first data block: the speed query (slow mode), YR, the PC's 'C', the header
  // announcing `name` and `size` (which it acknowledges), and its 'C' for the data.
  bool StartYput(const std::string& name, uint64_t size) {
    if (!Acknowledge("C")) return false;
    Send("1");
    if (!Acknowledge("YR")) return false;
    Send("C");
    const std::string announced = name + std::string(1, '\0') + std::to_string(size) + " ";
    if (!Expect(announced)) return false;
    Send(
        "\x06"
        "C");
    return true;
  }
  // Acknowledges the data blocks `first` to `last` of `bytes` each, checking each frame whole.
  bool AckBlocks(int first, int last, const std::string& bytes) {
    for (int n = first; n <= last; ++n) {
      const std::string frame = ymodem::FrameBlock(static_cast<uint8_t>(n), bytes,
                                                   ymodem::kLongBlock, ymodem::Check::kCrc16);
      if (!Expect(frame)) return false;
      Send("\x06");
    }
    return true;
  }

  int master_ = -1;
  std::string slave_;
  fs::path local_;
  std::string seen_;
  size_t taken_ = 0;
  std::unique_ptr<ClientProcess> client_;
};

std::vector<std::string> LocalNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A PC that answers yget NOTES.TXT with other names: only the 8.3 name asked for is written;
// the others are skipped, each named with its control bytes in caret notation.
TEST_F(ScriptedPcTest, YgetKeepsOnlyThe83NamesThePatternFinds) {
  Start({"yget", "NOTES.TXT"});
  ASSERT_TRUE(SendBatch("YSNOTES.TXT\r", {{".bash_profile", "evil\n"},
                                          {"Makefile", "all:\n"},
                                          {"-RF.TXT", "dash\n"},
                                          {"E\x1b]0;PWNED\x07X", "escape\n"},
                                          {"NOTES.TXT", "wanted\n"}}));
  const Finished done = client_->Wait();
  EXPECT_EQ(done.status, 2) << done.err;
  EXPECT_EQ(LocalNames(local_), std::vector<std::string>{"NOTES.TXT"});
  for (const char* shown : {"skipped '.bash_profile' (not an 8.3 name)",
                            "skipped 'Makefile' (not asked for: NOTES.TXT)",
                            "skipped '-RF.TXT' (a name starting with '-')",
                            "skipped 'E^[]0;PWNED^GX' (not an 8.3 name)"}) {
    EXPECT_NE(done.err.find(shown), std::string::npos) << shown << "\n" << done.err;
  }
  EXPECT_EQ(done.err.find('\x1b'), std::string::npos);
}

// A file cut short while yput sends it: the blocks before the cut go out as they were, then the
// transfer ends as a local failure (status 2, the cut named) with the cancel sequence: no block
// is padded to the size announced.
TEST_F(ScriptedPcTest, YputOfAFileCutWhileItIsSentEndsAsALocalFailure) {
  constexpr size_t kAnnounced = 3 * FileSource::kPiece;
  constexpr size_t kCut = FileSource::kPiece + 1000;
  const fs::path file = local_ / "big.bin";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::string bytes(kAnnounced, 'a');
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
  }
  Start({"yput", "big.bin"});
  ASSERT_TRUE(StartYput("BIG.BIN", kAnnounced));
  ASSERT_EQ(truncate(file.c_str(), kCut), 0);
  const int whole = static_cast<int>(FileSource::kPiece / ymodem::kLongBlock);
  ASSERT_TRUE(AckBlocks(1, whole, std::string(ymodem::kLongBlock, 'a')));
  ASSERT_TRUE(Expect("\x18\x18"));
  const size_t cancelled = taken_;
  Send(std::string(8, '\x18') + std::string(8, '\x08'));
  ASSERT_TRUE(Acknowledge("YE"));
  Send("\x18");
  const Finished done = client_->Wait();
  EXPECT_EQ(done.status, 2) << done.err;
  EXPECT_NE(done.err.find("big.bin: the file ended at " + std::to_string(kCut) + " of the " +
                          std::to_string(kAnnounced) + " bytes announced"),
            std::string::npos)
      << done.err;
  // Nothing of a block after the last whole one before the cut.
  const std::string next = {'\x02', static_cast<char>(whole + 1), static_cast<char>(254 - whole)};
  EXPECT_EQ(seen_.find(next), std::string::npos);
  EXPECT_EQ(seen_.find('\x02', cancelled), std::string::npos);
}

// yput reads a file as it sends it: one far bigger than the client's address space (a sparse
// one) goes out as any other, announced with its full size, its blocks exact. A client that read
// it whole would fail to allocate it before its header.
TEST_F(ScriptedPcTest, YputSendsAFileBiggerThanItsAddressSpaceCanHold) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  constexpr uint64_t kHuge = uint64_t{4} << 30;
  constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
  const fs::path file = local_ / "huge.bin";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
  }
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(kHuge)), 0);
  Start({"yput", "huge.bin"}, kAddressSpace);
  ASSERT_TRUE(StartYput("HUGE.BIN", kHuge));
  ASSERT_TRUE(AckBlocks(1, 80, std::string(ymodem::kLongBlock, '\0')));
  // The rest would take hours at this speed: the client is stopped here.
}

// DIR's listing reaches the terminal with its CR LF line ends as LF and every other control
// byte in caret notation.
TEST_F(ScriptedPcTest, ListingShowsControlBytesInCaretNotation) {
  Start({"dir"});
  ASSERT_TRUE(Acknowledge("D\r"));
  Send("NAME\x1b[2J TXT\r\nbell\x07 lone\rCR del\x7f c1\x9b end\r\n\x1A");
  ASSERT_TRUE(ConfirmIdle());
  const Finished done = client_->Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "NAME^[[2J TXT\nbell^G lone^MCR del^? c1M-^[ end\n");
}

// The client holds the port's flock for its whole command: a second client on the same port
// says it is busy and names the first one's process.
TEST_F(ScriptedPcTest, ASecondClientFindsThePortBusyAndNamesTheHolder) {
  Start({"pwd"});
  ASSERT_TRUE(Expect("\x05"));
  const int probe = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
  close(probe);
  ClientProcess second(slave_, {"pwd"}, local_);
  const Finished refused = second.Wait();
  EXPECT_EQ(refused.status, 3) << refused.err;
  EXPECT_NE(refused.err.find(slave_ + " is busy: process " + std::to_string(client_->pid()) +
                             " (torbel-client) is using it"),
            std::string::npos)
      << refused.err;
  Send("\x06");
  ASSERT_TRUE(Expect("H\r"));
  Send("C:\\");
  ASSERT_TRUE(ConfirmIdle());
  const Finished done = client_->Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "C:\\\n");
}

// A serial device (any character device that is no pseudo-terminal) gets a UUCP lock file as
// minicom, picocom and cu keep them: a live one of another process makes the port busy; the
// client's own is gone when it ends.
TEST_F(ScriptedPcTest, SerialDevicesAreLockedByUucpLockFilesToo) {
  const fs::path locks = local_ / "locks";
  fs::create_directory(locks);
  setenv("TORBEL_LOCK_DIR", locks.c_str(), 1);
  char pid[16];
  std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
  {
    std::FILE* lock = std::fopen((locks / "LCK..null").c_str(), "w");
    ASSERT_NE(lock, nullptr);
    std::fputs(pid, lock);
    std::fclose(lock);
  }
  ClientProcess held("/dev/null", {"pwd"}, local_.string());
  const Finished busy = held.Wait();
  EXPECT_EQ(busy.status, 3) << busy.err;
  EXPECT_NE(busy.err.find("/dev/null is busy: process " + std::to_string(getpid())),
            std::string::npos)
      << busy.err;
  EXPECT_NE(busy.err.find("(lock file " + (locks / "LCK..null").string() + ")"), std::string::npos)
      << busy.err;
  fs::remove(locks / "LCK..null");
  // Not a terminal: the port cannot be set up, and the lock taken for it is removed.
  ClientProcess free("/dev/null", {"pwd"}, local_.string());
  const Finished failed = free.Wait();
  unsetenv("TORBEL_LOCK_DIR");
  EXPECT_EQ(failed.status, 3) << failed.err;
  EXPECT_NE(failed.err.find("cannot open /dev/null"), std::string::npos) << failed.err;
  EXPECT_TRUE(fs::is_empty(locks));
}

}  // namespace
}  // namespace torbel::client
