// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_console.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/end_request.h"
#include "host/monotonic.h"

namespace torbel::host {

namespace {

// A journal line longer than this is passed on in pieces.
constexpr size_t kJournalLineLimit = 2048;

// The switch has no default; a value outside the enumeration would also leave it and count as
// information.
const char* PriorityOf(platform::Severity severity) {
  switch (severity) {
    case platform::Severity::kError:
      return "<3>";
    case platform::Severity::kWarning:
      return "<4>";
    case platform::Severity::kInfo:
      break;
  }
  return "<6>";
}

}  // namespace

// Both numbers must match the descriptor's own, so an output redirected to a file gets plain text
// even though the variable is still set. A value that does not parse, or a failing fstat, also
// means no journal.
bool LinuxConsole::IsJournalStream(int fd, const char* journal) {
  if (journal == nullptr || fd < 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(journal, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

LinuxConsole::LinuxConsole(const Setup& setup)
    : in_fd_(setup.in_fd),
      shown_(setup.codeset),
      mode_(setup.in_fd),
      decoder_(shown_.utf8()),
      out_(setup.out_fd, IsJournalStream(setup.out_fd, setup.journal)) {
  // With no separate error descriptor err_ stays null, and Report falls back to out_, which keeps
  // both kinds of text in order in one stream.
  if (setup.err_fd >= 0 && setup.err_fd != setup.out_fd) {
    err_ = std::make_unique<Stream>(setup.err_fd, IsJournalStream(setup.err_fd, setup.journal));
  }
}

LinuxConsole::LinuxConsole(int in_fd, int out_fd, bool utf8)
    : LinuxConsole(Setup{in_fd, out_fd, out_fd, utf8 ? "UTF-8" : "ANSI_X3.4-1968"}) {}

LinuxConsole::~LinuxConsole() {
  EndJournalLine(out_);
  if (err_) EndJournalLine(*err_);
  // Both outputs share one deadline, so a slow reader on each does not double the wait at the end.
  const uint64_t give_up = MonotonicNs() + kDrainNs;
  out_.output.Drain(give_up);
  if (err_) err_->output.Drain(give_up);
}

// Names one descriptor at a time, standard output first; TakeOutput still pumps both whenever a
// wait ends.
int LinuxConsole::OutputFd() const {
  const int out = out_.output.PollFd();
  if (out >= 0 || !err_) return out;
  return err_->output.PollFd();
}

void LinuxConsole::TakeOutput() {
  out_.output.Pump();
  if (err_) err_->output.Pump();
}

void LinuxConsole::ReadAvailable() {
  uint8_t bytes[256];
  const ssize_t n = read(in_fd_, bytes, sizeof bytes);
  // An interrupted or empty read is no end of input; taking it for one would stop the keyboard for
  // good.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    at_end_ = true;  // end of file, or a terminal that was hung up
    decoder_.Finish();
    return;
  }
  const uint64_t now = MonotonicNs();
  for (ssize_t i = 0; i < n; ++i) decoder_.Feed(bytes[i], now);
}

void LinuxConsole::TakeInput(bool readable) {
  if (readable && !at_end_) ReadAvailable();
  // This comes after the read, so bytes that have already arrived reach the decoder before a
  // pending ESC is judged by its pause.
  decoder_.Expire(MonotonicNs());
}

bool LinuxConsole::KeyWaiting() {
  if (decoder_.HasKey()) return true;
  if (!at_end_) {
    pollfd in = {in_fd_, POLLIN, 0};
    // A hang-up also makes poll return above 0, and the read then finds the end.
    if (poll(&in, 1, 0) > 0) ReadAvailable();
  }
  decoder_.Expire(MonotonicNs());
  return decoder_.HasKey();
}

uint8_t LinuxConsole::ReadKey() {
  while (!KeyWaiting()) {
    if (at_end_ && decoder_.Deadline() == kNoDeadline) return 0;
    pollfd in = {in_fd_, POLLIN, 0};
    // After the end no descriptor is polled, since it would be ready at once each time; the wait
    // is only for the pending ESC's deadline.
    PollUntil(&in, at_end_ ? 0 : 1, decoder_.Deadline());
  }
  return decoder_.TakeKey();
}

int LinuxConsole::EndRequested() {
  const int sig = EndSignal();
  // SIGTERM, 15, gives 143, the shell's convention for a process ended by a signal.
  return sig == 0 ? 0 : 128 + sig;
}

void LinuxConsole::EndJournalLine(Stream& stream) {
  if (!stream.journal || stream.line.empty()) return;
  stream.output.Write(PriorityOf(stream.line_severity) + stream.line + "\n");
  stream.line.clear();
}

void LinuxConsole::Emit(Stream& stream, platform::Severity severity, std::string_view text) {
  std::string shown;
  shown_.Append(text, shown);
  if (!stream.journal) {
    stream.output.Write(shown);
    return;
  }
  // A line takes the priority of the text that began it.
  for (char c : shown) {
    switch (c) {
      case '\a':
        break;
      case '\r':
        // Text "10%", a carriage return, "20%" and a line feed pass on only "20%".
        stream.line.clear();
        break;
      case '\n':
        EndJournalLine(stream);
        break;
      default:
        if (stream.line.empty()) stream.line_severity = severity;
        stream.line.push_back(c);
        // Of 5000 bytes without a line feed, two pieces of 2048 go out and 904 wait. A line feed
        // right after a full piece finds the line empty and adds nothing.
        if (stream.line.size() >= kJournalLineLimit) EndJournalLine(stream);
        break;
    }
  }
}

void LinuxConsole::Write(std::string_view text) {
  Emit(out_, platform::Severity::kInfo, text);
}

void LinuxConsole::Report(platform::Severity severity, std::string_view text) {
  Emit(err_ ? *err_ : out_, severity, text);
}

}  // namespace torbel::host
