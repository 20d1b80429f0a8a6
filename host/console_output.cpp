// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/console_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "host/byte_count.h"
#include "host/monotonic.h"

namespace torbel::host {

ConsoleOutput::ConsoleOutput(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return;
  // O_NONBLOCK on the descriptor we were given would change it for every program sharing it
  // (the shell's terminal): a description of our own carries it instead. Sockets cannot be
  // opened again; for them the flag is set only for the length of each write.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  own_fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  mode_ = own_fd_ >= 0 ? Mode::kOwnDescription : Mode::kToggled;
}

ConsoleOutput::~ConsoleOutput() {
  if (own_fd_ >= 0) close(own_fd_);
}

std::string ConsoleOutput::Notice(uint64_t dropped) {
  return "\n*** " + ByteCount(dropped) + " of console output dropped: nobody was reading it ***\n";
}

net::SysResult<size_t> ConsoleOutput::WriteSome(const char* bytes, size_t n) {
  int flags = 0;
  if (mode_ == Mode::kToggled) {
    flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  net::SysResult<size_t> written;
  do {
    written = net::Moved(write(fd(), bytes, n), "write");
  } while (written.error.error == EINTR);
  if (mode_ == Mode::kToggled && flags >= 0) fcntl(fd_, F_SETFL, flags);
  const int error = written.error.error;
  if (error == 0 || error == EAGAIN || error == EWOULDBLOCK) return written;
  gone_ = true;  // the screen is gone; the server goes on without it
  backlog_.clear();
  kept_ = 0;
  dropped_ = 0;
  return written;
}

namespace {

// A pipe takes a write of up to PIPE_BUF bytes whole or not at all. Text goes in pieces of at
// most that, each ending at a line's end where one does, so that a short write never cuts a
// line: what another writer puts on the same pipe (standard output beside standard error)
// falls between lines.
size_t Piece(std::string_view text) {
  if (text.size() <= PIPE_BUF) return text.size();
  const size_t end = text.rfind('\n', PIPE_BUF - 1);
  return end == std::string_view::npos ? PIPE_BUF : end + 1;
}

}  // namespace

bool ConsoleOutput::HasRoom() const {
  pollfd out = {fd(), POLLOUT, 0};
  return poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0;
}

void ConsoleOutput::Pump() {
  while (Waiting()) {
    if (dropped_ != 0 && kept_ == 0 && !cutting_) {
      // The report goes where the text was dropped, ahead of what is left, and only once the
      // output has room again (a pipe: a whole free page), so that one stall gives one report
      // and not one per byte of room that a writer sees while the reader is away.
      if (!HasRoom()) return;
      const std::string notice = Notice(dropped_);
      backlog_.insert(0, notice);
      kept_ = notice.size();
      dropped_ = 0;
    }
    // While text dropped after a begun notice waits to be reported, only that notice goes.
    const size_t n = dropped_ != 0 ? kept_ : Piece(backlog_);
    const size_t done = WriteSome(backlog_.data(), n).value;
    if (done == 0) return;
    backlog_.erase(0, done);
    kept_ = kept_ > done ? kept_ - done : 0;
  }
}

namespace {

// Where the text after `from` starts a line: just after the next line end (a carriage return
// starts the line again too), npos when none is there yet.
size_t NextLineStart(std::string_view text, size_t from) {
  const size_t end = text.find_first_of("\r\n", from);
  return end == std::string_view::npos ? end : end + 1;
}

bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

void ConsoleOutput::Write(std::string_view bytes) {
  if (gone_) return;
  if (cutting_) {  // the rest of a line whose start was dropped goes too
    const size_t start = NextLineStart(bytes, 0);
    cutting_ = start == std::string_view::npos;
    const size_t cut = cutting_ ? bytes.size() : start;
    dropped_ += cut;
    bytes.remove_prefix(cut);
  }
  backlog_.append(bytes);
  Pump();
  if (backlog_.size() > kBacklogLimit) {
    // The oldest text goes, up to a line's start: after the notice no half line shows.
    size_t keep_from = kept_ + (backlog_.size() - kBacklogLimit);
    if (!IsLineEnd(backlog_[keep_from - 1])) {
      keep_from = NextLineStart(backlog_, keep_from);
      cutting_ = keep_from == std::string::npos;
      if (cutting_) keep_from = backlog_.size();
    }
    dropped_ += keep_from - kept_;
    backlog_.erase(kept_, keep_from - kept_);
  }
}

void ConsoleOutput::Drain(uint64_t give_up_ns) {
  Pump();
  while (Waiting() && MonotonicNs() < give_up_ns) {
    pollfd out = {fd(), POLLOUT, 0};
    if (PollUntil(&out, 1, give_up_ns) <= 0) continue;
    Pump();
  }
}

}  // namespace torbel::host
