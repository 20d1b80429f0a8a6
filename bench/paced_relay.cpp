// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/paced_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>

namespace torbel::bench {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

volatile sig_atomic_t g_stop = 0;

void OnTerm(int) {
  g_stop = 1;
}

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

int OpenMaster(std::string& slave_path) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) throw std::runtime_error("posix_openpt");
  slave_path = ptsname(fd);
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

uint64_t BaudOf(speed_t s) {
  switch (s) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 9600;
  }
}

// One direction of the wire: at most one byte on it at a time, each taking a character time.
// Bytes the fault plan added wait in `queue` behind the one on the wire.
struct Wire {
  int from;
  int to;
  std::mt19937_64 random;
  bool busy = false;
  uint8_t byte = 0;
  uint64_t arrives = 0;
  std::deque<uint8_t> queue = {};
};

// The damage for one byte read from the wire's source: the bytes to carry in its place.
void Damage(const FaultPlan& plan, Wire& w, uint8_t byte, FaultCounts& counts) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const double roll = chance(w.random);
  const uint64_t pick = w.random();
  if (roll >= plan.rate) {
    w.queue.push_back(byte);
  } else if (pick % 4 == 0) {
    w.queue.push_back(static_cast<uint8_t>(byte ^ (1u << (pick / 4 % 8))));
    ++counts.flipped;
  } else if (pick % 4 == 1) {
    ++counts.dropped;
  } else if (pick % 4 == 2) {
    w.queue.push_back(byte);
    w.queue.push_back(byte);
    ++counts.duplicated;
  } else {
    w.queue.push_back(static_cast<uint8_t>(pick >> 32));
    w.queue.push_back(byte);
    ++counts.inserted;
  }
  if (chance(w.random) < plan.stall_rate) {
    const uint64_t stall_ns = (w.random() % (uint64_t{plan.longest_stall_ms} + 1)) * 1000000ULL;
    w.arrives = std::max(w.arrives, NowNs()) + stall_ns;
    ++counts.stalls;
  }
}

class Relay {
 public:
  Relay(int server_master, int device_master, const FaultPlan& plan)
      : plan_(plan),
        down_{server_master, device_master, std::mt19937_64(plan.seed)},
        up_{device_master, server_master, std::mt19937_64(plan.seed ^ 0x5DEECE66DULL)},
        server_(server_master) {}

  void Run() {
    while (!g_stop) {
      const uint64_t now = NowNs();
      Step(down_, now, true);
      Step(up_, now, false);
      Wait(NowNs());
    }
  }

  RelayStats stats;

 private:
  uint64_t CharacterNs() {
    if (!plan_.paced) return 0;
    termios t;
    if (tcgetattr(server_, &t) != 0) return 11ULL * 1000000000ULL / 19200;
    return 11ULL * 1000000000ULL / BaudOf(cfgetospeed(&t));
  }

  void Step(Wire& w, uint64_t now, bool to_device) {
    if (w.busy && now >= w.arrives) {
      if (write(w.to, &w.byte, 1) != 1) return;  // the far side is full: the byte waits
      w.busy = false;
      const uint64_t t = now - start_;
      if (to_device) {
        if (++stats.to_device % 1024 == 0) Mark(stats.down_progress, stats.to_device, t);
      } else {
        if (++stats.to_server % 1024 == 0) Mark(stats.up_progress, stats.to_server, t);
        Watch(w.byte);
      }
    }
    if (w.busy) return;
    if (w.queue.empty()) {
      uint8_t b;
      if (read(w.from, &b, 1) != 1) return;
      const uint64_t before = w.arrives;
      Damage(plan_, w, b, stats.faults);
      if (w.arrives != before) return;  // stalled: the wire takes the bytes when it moves again
      if (w.queue.empty()) return;      // dropped
    }
    if (now < w.arrives) return;  // a stall
    w.busy = true;
    w.byte = w.queue.front();
    w.queue.pop_front();
    // A byte found waiting when the wire fell free follows the one before back to back, as
    // a UART sends its queue; the relay's own wake-up delay must not slow the line.
    // Otherwise the byte starts now.
    const uint64_t free_at = w.arrives;
    const bool back_to_back = now >= free_at && now - free_at < 10000000ULL;
    w.arrives = (back_to_back ? free_at : std::max(now, free_at)) + CharacterNs();
    if (to_device && paused_) ++counted_;
  }

  static void Mark(uint64_t* progress, uint64_t carried, uint64_t t) {
    const uint64_t k = carried / 1024 - 1;
    if (k < RelayStats::kProgress) progress[k] = t;
  }

  void Watch(uint8_t byte) {
    if (byte == kXoff && !paused_) {
      paused_ = true;
      counted_ = 0;
    } else if (byte == kXon && paused_) {
      paused_ = false;
      if (stats.pauses < 64) stats.after_xoff[stats.pauses] = static_cast<uint32_t>(counted_);
      ++stats.pauses;
    }
  }

  void Wait(uint64_t now) {
    pollfd fds[2];
    int n = 0;
    uint64_t deadline = now + 20000000ULL;  // look at the stop flag now and then
    for (Wire* w : {&down_, &up_}) {
      if (w->arrives > now) {
        deadline = std::min(deadline, w->arrives);  // on the wire, or stalled
      } else if (w->busy) {
        fds[n++] = {w->to, POLLOUT, 0};  // due, but the far side was full
      } else if (!w->queue.empty()) {
        deadline = now;
      } else {
        fds[n++] = {w->from, POLLIN, 0};
      }
    }
    const uint64_t wait = deadline > now ? deadline - now : 0;
    timespec ts{static_cast<time_t>(wait / 1000000000ULL), static_cast<long>(wait % 1000000000ULL)};
    ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr);
  }

  FaultPlan plan_;
  Wire down_;
  Wire up_;
  int server_;
  uint64_t start_ = NowNs();
  bool paused_ = false;
  uint64_t counted_ = 0;
};

}  // namespace

PacedRelay::PacedRelay(const FaultPlan& plan) {
  int server_master = OpenMaster(server_slave_);
  int device_master = OpenMaster(device_slave_);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    close(pipe_fds[0]);
    signal(SIGTERM, OnTerm);
    // Keep the slaves open here too, so the masters see no hang-up between the two users.
    int keep_server = open(server_slave_.c_str(), O_RDWR | O_NOCTTY);
    int keep_device = open(device_slave_.c_str(), O_RDWR | O_NOCTTY);
    Relay relay(server_master, device_master, plan);
    relay.Run();
    ssize_t ignored = write(pipe_fds[1], &relay.stats, sizeof relay.stats);
    (void)ignored;
    close(keep_server);
    close(keep_device);
    _exit(0);
  }
  close(pipe_fds[1]);
  close(server_master);
  close(device_master);
  stats_pipe_ = pipe_fds[0];
}

RelayStats PacedRelay::Stop() {
  RelayStats stats;
  if (pid_ <= 0) return stats;
  kill(pid_, SIGTERM);
  size_t got = 0;
  auto* raw = reinterpret_cast<char*>(&stats);
  while (got < sizeof stats) {
    ssize_t n = read(stats_pipe_, raw + got, sizeof stats - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != sizeof stats) stats = RelayStats{};
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  close(stats_pipe_);
  stats_pipe_ = -1;
  return stats;
}

PacedRelay::~PacedRelay() {
  Stop();
}

double LineUse(const uint64_t* progress, uint64_t carried, uint64_t baud, double from, double to) {
  const uint64_t marks = std::min<uint64_t>(carried / 1024, RelayStats::kProgress);
  if (marks < 4) return 0;
  const uint64_t a = static_cast<uint64_t>(static_cast<double>(marks - 1) * from);
  const uint64_t b = static_cast<uint64_t>(static_cast<double>(marks - 1) * to);
  if (b <= a || progress[b] <= progress[a]) return 0;
  const double bytes = static_cast<double>((b - a) * 1024);
  const double seconds = static_cast<double>(progress[b] - progress[a]) / 1e9;
  return bytes / seconds / (static_cast<double>(baud) / 11.0);
}

}  // namespace torbel::bench
