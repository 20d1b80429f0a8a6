// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_serial.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "host/byte_count.h"
#include "host/end_request.h"
#include "host/line_settings.h"
#include "host/monotonic.h"
#include "host/net_port.h"
#include "port_locks/runtime_folder.h"

namespace torbel::host {

namespace {

std::string ComName(uint8_t index) {
  return "COM" + std::to_string(index + 1);
}

// The trace's size limit from TORBEL_TRACE_MAX, the default where it is unset or no size.
uint64_t TraceLimit(const char* text) {
  uint64_t limit = LineTrace::kDefaultLimit;
  if (text != nullptr && *text != '\0' && !ParseTraceLimit(text, limit)) {
    limit = LineTrace::kDefaultLimit;
  }
  return limit;
}

}  // namespace

LinuxSerialPort::LinuxSerialPort(platform::Console& console, Environment environment)
    : console_(console),
      environment_(std::move(environment)),
      trace_(environment_("TORBEL_TRACE"), TraceLimit(environment_("TORBEL_TRACE_MAX"))) {
  queue_.reserve(kQueueLimit);
  const char* limit = environment_("TORBEL_TRACE_MAX");
  uint64_t parsed = 0;
  if (limit != nullptr && *limit != '\0' && !ParseTraceLimit(limit, parsed)) {
    Report(platform::Severity::kWarning,
           std::string("Warning: TORBEL_TRACE_MAX=") + limit +
               " is no size (give bytes, or a number with k, M or G); the trace is kept below " +
               std::to_string(LineTrace::kDefaultLimit / (1024 * 1024)) + "M\n");
  }
  if (trace_.error()) {
    Report(platform::Severity::kWarning,
           std::string("Warning: cannot write the trace ") + environment_("TORBEL_TRACE") + ": " +
               ErrorText(trace_.error()) + "; running without a trace\n");
  }
}

LinuxSerialPort::~LinuxSerialPort() {
  Close();
}

void LinuxSerialPort::Open(uint8_t index) {
  Close();
  index_ = index;
  divisor_ = kDivisor19200;
  paced_ = false;
  held_ = false;
  input_seen_ = false;
  stuck_ = false;
  dropped_ = 0;
  const std::string variable = "TORBEL_" + ComName(index);
  const char* value = environment_(variable.c_str());
  setting_ = ReadPortSetting(index, value);
  device_ = setting_.kind == PortKind::kDevice ? setting_.path : std::string(value);
  state_ = State::kUnavailable;
  if (!UsableSetting() || !TakeLock() || !TryOpen(true) || !TakePtyLock() || !MakeLink()) {
    Close();
    state_ = State::kUnavailable;
    return;
  }
  if (line_->is_pseudo()) {
    Report(platform::Severity::kInfo,
           ComName(index_) + " is the virtual port " +
               (link_ ? setting_.path + " (a link to " + line_->path() + ")" : line_->path()) +
               "\n");
  }
}

bool LinuxSerialPort::UsableSetting() {
  if (setting_.kind != PortKind::kInvalid) return true;
  Report(platform::Severity::kError,
         ComName(index_) + ": TORBEL_" + ComName(index_) + "=" + setting_.path +
             " names no port (give the device, pty, or pty:PATH for a virtual port linked as "
             "PATH, or tcp:HOST:PORT, tcp-listen:[ADDR:]PORT or rfc2217:HOST:PORT)\n");
  return false;
}

bool LinuxSerialPort::PtyLockFolder(std::string& folder) {
  folder = RuntimeFolder(environment_("XDG_RUNTIME_DIR"));
  // The server's own runtime folder may be readable by others, as a service's is by default.
  const RuntimeFolderCheck check = MakeRuntimeFolder(folder, true);
  if (check) return true;
  Report(platform::Severity::kWarning,
         ComName(index_) + ": the virtual port has no lock against a second server: " +
             check.Text(folder) + "\n");
  return false;
}

// The virtual port's pty is locked only in torbel's own lock file: device programs flock the
// slave themselves.
bool LinuxSerialPort::TakePtyLock() {
  if (setting_.kind != PortKind::kVirtual) return true;
  std::string folder;
  if (!PtyLockFolder(folder)) return true;
  PtyLockAttempt attempt = PtyLock::Take(folder, line_->path());
  pty_lock_ = std::move(attempt.lock);
  // A lock file that cannot be made leaves the port without a guard against a second server.
  if (pty_lock_ || attempt.error) return true;
  Report(platform::Severity::kError, ComName(index_) + ": " + line_->path() +
                                         " is in use by process " + std::to_string(attempt.holder) +
                                         "\n");
  return false;
}

// Before the device is opened (which may raise DTR): a live lock of another program makes it
// busy. A lock folder that takes no lock of ours leaves flock and TIOCEXCL to keep others out.
// A pty that another torbel serves is busy by that server's PtyLock.
bool LinuxSerialPort::TakeLock() {
  if (setting_.kind == PortKind::kDevice && !DeviceTakesLock(setting_.path)) {
    char* real = realpath(setting_.path.c_str(), nullptr);
    const std::string slave = real != nullptr ? real : setting_.path;
    free(real);
    const std::string folder = RuntimeFolder(environment_("XDG_RUNTIME_DIR"));
    pid_t holder = 0;
    if (!PtyLock::Held(folder, slave, holder)) return true;
    Report(platform::Severity::kError, ComName(index_) + ": " + device_ +
                                           " is in use by another program (the virtual port " +
                                           "of torbel, PID " + std::to_string(holder) + ")\n");
    return false;
  }
  if (setting_.kind != PortKind::kDevice || !DeviceTakesLock(setting_.path)) return true;
  const std::string folder = LockFolder(environment_("TORBEL_LOCK_DIR"));
  if (folder.empty()) return true;
  LockAttempt attempt = UucpLock::Take(folder, setting_.path);
  lock_ = std::move(attempt.lock);
  const std::string name = ComName(index_);
  switch (attempt.outcome) {
    case LockAttempt::Outcome::kTaken:
      return true;
    case LockAttempt::Outcome::kNotWritten:
      Report(platform::Severity::kWarning,
             name + ": " + device_ + " is used without a lock file: cannot write " + attempt.file +
                 ": " + ErrorText(attempt.error) + "\n");
      return true;
    case LockAttempt::Outcome::kHeld:
      break;
  }
  if (attempt.holder > 0) {
    Report(name + ": " + device_ + " is in use by process " + std::to_string(attempt.holder) +
           " (lock file " + attempt.file + ")\n");
  } else {
    Report(name + ": " + device_ + " is locked by " + attempt.file + ", which names no process\n");
  }
  return false;
}

bool LinuxSerialPort::TryOpen(bool first) {
  const LineSpeed speed = SpeedForDivisor(divisor_);
  if (setting_.kind == PortKind::kNetwork) {
    std::string reason;
    line_ = net::OpenNetworkLine(
        setting_.path, speed,
        [this](const std::string& text) {
          Report(platform::Severity::kWarning, ComName(index_) + text + "\n");
          trace_.Note(MonotonicNs(),
                      text.substr(std::min(text.find_first_not_of(": "), text.size())));
        },
        reason);
    if (!line_ && first) Report(ComName(index_) + ": " + reason + "\n");
  } else {
    TtyLine::Opened opened = setting_.kind == PortKind::kVirtual
                                 ? TtyLine::OpenPseudo(speed.code)
                                 : TtyLine::OpenDevice(setting_.path, speed.code);
    line_ = std::move(opened.value);
    if (!line_ && first) ReportFailure(opened.error);
  }
  if (!line_) return false;
  state_ = State::kOpen;
  pacer_ = Pacer(CharacterTimeNs(speed.baud));
  trace_.Note(MonotonicNs(),
              "open " + ComName(index_) + " " + line_->path() + " " + std::to_string(speed.baud));
  return true;
}

bool LinuxSerialPort::MakeLink() {
  if (setting_.kind != PortKind::kVirtual || setting_.path.empty()) return true;
  const std::string head = ComName(index_) + ": ";
  // torbel-client believes a link in the runtime folder only when nobody else can write there.
  const std::string runtime = RuntimeFolder(environment_("XDG_RUNTIME_DIR"));
  if (setting_.path.substr(0, setting_.path.rfind('/')) == runtime) {
    const RuntimeFolderCheck check = CheckRuntimeFolder(runtime, true);
    if (!check) {
      Report(head + "the link " + setting_.path + " is not made: " + check.Text(runtime) + "\n");
      return false;
    }
  }
  LinkAttempt attempt = PtyLink::Make(setting_.path, line_->path(), runtime);
  link_ = std::move(attempt.link);
  switch (attempt.outcome) {
    case LinkAttempt::Outcome::kMade:
      return true;
    case LinkAttempt::Outcome::kNotALink:
      Report(head + setting_.path + " is not the link of a virtual port; it is left alone\n");
      break;
    case LinkAttempt::Outcome::kInUse:
      Report(head + setting_.path + " is the virtual port of another server\n");
      break;
    case LinkAttempt::Outcome::kFailed:
      Report(head + "cannot make the link " + setting_.path + ": " + ErrorText(attempt.error) +
             "\n");
      break;
  }
  return false;
}

void LinuxSerialPort::ReportFailure(const SysError& failure) {
  const std::string name = ComName(index_);
  const std::string hint =
      " (set TORBEL_" + name + " to the device, or to pty for a virtual port)\n";
  if (TtyLine::Busy(failure)) {
    Report(name + ": " + device_ + " is in use by another program" + hint);
  } else {
    Report(name + ": cannot open " + device_ + ": " + ErrorText(failure) + hint);
  }
}

void LinuxSerialPort::Close() {
  if (state_ == State::kOpen) Flush();
  if (line_) trace_.Note(MonotonicNs(), "close " + ComName(index_));
  trace_.Flush(MonotonicNs(), true);
  link_.reset();
  line_.reset();
  pty_lock_.reset();
  lock_.reset();
  queue_.clear();
  stuck_ = false;
  dropped_ = 0;
  state_ = State::kClosed;
}

bool LinuxSerialPort::SetBaudDivisor(uint16_t divisor) {
  Flush();
  const LineSpeed speed = SpeedForDivisor(divisor);
  if (state_ == State::kOpen) {
    if (const SysError failure = line_->SetSpeed(speed)) {
      Report(ComName(index_) + ": cannot set " + line_->path() + " to " +
             std::to_string(speed.baud) + " baud: " + ErrorText(failure) + "\n");
      return false;
    }
  }
  divisor_ = divisor;
  pacer_.SetCharacterTime(CharacterTimeNs(speed.baud));
  if (state_ == State::kOpen) trace_.Note(MonotonicNs(), "speed " + std::to_string(speed.baud));
  return true;
}

void LinuxSerialPort::TransmitByte(uint8_t byte) {
  // No line or no device on it: the byte is lost, as on an absent UART.
  if (state_ != State::kOpen || !line_->has_peer()) return;
  if (queue_.empty()) stuck_ = false;  // nothing waits: whatever was stuck has gone
  queue_.push_back(byte);
  if (!paced_) {
    if (queue_.size() >= kQueueLimit) Flush();
    return;
  }
  if (queue_.size() >= kPacedRun) WriteRun();
}

void LinuxSerialPort::TransmitBytes(const uint8_t* bytes, size_t n) {
  if (paced_ || state_ != State::kOpen) {
    platform::SerialPort::TransmitBytes(bytes, n);
    return;
  }
  if (queue_.empty()) stuck_ = false;
  queue_.insert(queue_.end(), bytes, bytes + n);
  if (queue_.size() >= kQueueLimit) Flush();
}

// XOFF and XON must reach the device now: output queued before them goes first, then the byte in
// a write of its own. On a paced line the next run keeps its character times after them.
void LinuxSerialPort::TransmitNow(uint8_t byte) {
  if (state_ != State::kOpen) return;
  const uint64_t now = MonotonicNs();
  const size_t before = queue_.size();
  Flush();
  queue_.push_back(byte);
  Flush();
  if (paced_) pacer_.Sent(now, before + 1);
}

void LinuxSerialPort::SetPaced(bool paced) {
  if (paced == paced_) return;
  if (!paced) {
    paced_ = false;
    held_ = false;
    Flush();
    return;
  }
  Flush();
  paced_ = true;
  // Bytes may have come while nobody watched the line: the first look reads it.
  input_seen_ = true;
  pacer_.Restart(MonotonicNs());
}

// One run of a paced stream. A run whose wait was cut short by the device's bytes is held for the
// caller to look at them; when the caller goes on sending, the run goes at its time.
void LinuxSerialPort::WriteRun() {
  const bool watch_input = !held_;
  held_ = false;
  if (waited_) pacer_.Resume(MonotonicNs());
  waited_ = false;
  if (!WaitForWire(watch_input)) {
    held_ = true;
    return;
  }
  if (state_ != State::kOpen) return;
  const size_t n = std::min(queue_.size(), kPacedRun);
  const uint64_t now = MonotonicNs();
  WriteQueued(n);
  pacer_.Sent(now, n);
}

// Paced output: the run before has had its character times, and on a real tty the driver's queue
// is empty. A pty cannot tell what the other side has read, so there the schedule is all. False
// when new input came first while `watch_input`: the device may have sent XOFF. Input already
// seen and not read yet is the caller's to look at; it does not hold the run again.
bool LinuxSerialPort::WaitForWire(bool watch_input) {
  if (watch_input && !input_seen_) {
    pollfd in = {line_->fd(), POLLIN, 0};
    PollUntil(&in, 1, pacer_.NextAt());
    if ((in.revents & POLLIN) != 0) {
      line_->Service(MonotonicNs());
      input_seen_ = true;
      return false;
    }
  } else {
    PollUntil(nullptr, 0, pacer_.NextAt());
  }
  const uint64_t give_up = MonotonicNs() + kStuckOutputNs;
  while (state_ == State::kOpen && line_->OutputQueue() > 0 && MonotonicNs() < give_up) {
    PollUntil(nullptr, 0, MonotonicNs() + pacer_.character_ns());
  }
  return true;
}

void LinuxSerialPort::Flush() {
  WriteQueued(queue_.size());
}

void LinuxSerialPort::FlushForWait() {
  if (!paced_) {
    Flush();
    return;
  }
  waited_ = true;
}

// The one write loop. While the line takes nothing, waits for room up to kStuckOutputNs after the
// last progress; then the output is stuck: reported once, the bytes stay queued, and until the line
// takes everything each flush only writes what it takes at once. An end asked for by a signal
// stops the waiting too, so that the server ends at once.
void LinuxSerialPort::WriteQueued(size_t n) {
  size_t done = 0;
  uint64_t progress_at = MonotonicNs();
  while (done < n && state_ == State::kOpen) {
    const SysResult<size_t> w = line_->Write(queue_.data() + done, n - done);
    if (w.value > 0) {
      Trace(Direction::kToDevice, queue_.data() + done, w.value);
      done += w.value;
      progress_at = MonotonicNs();
      continue;
    }
    if (w.error.error == EINTR) continue;
    if (w.error && w.error.error != EAGAIN) {
      LineFailed(w.error);
      return;
    }
    if (stuck_ || EndSignal() != 0) break;
    if (MonotonicNs() - progress_at >= kStuckOutputNs) {
      stuck_ = true;
      line_->OutputStuck();
      if (!line_->has_peer()) {  // the line dropped its peer and said so: nothing waits for it
        queue_.clear();
        return;
      }
      Report(platform::Severity::kWarning,
             ComName(index_) +
                 ": the line has taken no output for 10 s: the device does not read; " +
                 ByteCount(queue_.size() - done) +
                 (queue_.size() - done == 1 ? " waits" : " wait") + " for it\n");
      break;
    }
    pollfd fds[2] = {{line_->OutputFd(), POLLOUT, 0}, {EndWakeFd(), POLLIN, 0}};
    PollUntil(fds, EndWakeFd() >= 0 ? 2 : 1, progress_at + kStuckOutputNs);
  }
  if (state_ != State::kOpen) return;
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
  if (done == n && n > 0 && stuck_) {
    stuck_ = false;
    if (dropped_ != 0) {
      Report(platform::Severity::kWarning,
             ComName(index_) + ": the device reads again; " + ByteCount(dropped_) + " for it " +
                 (dropped_ == 1 ? "was" : "were") + " dropped meanwhile\n");
    }
    dropped_ = 0;
  }
  if (queue_.size() > kQueueLimit) {
    // Reported once for the stall, and counted when the device reads again.
    if (dropped_ == 0) {
      Report(
          platform::Severity::kWarning,
          ComName(index_) + ": the device does not read; bytes for it are dropped until it does\n");
    }
    dropped_ += queue_.size() - kQueueLimit;
    queue_.resize(kQueueLimit);
  }
}

// What has arrived is dropped before the write: where the bytes leave as they are written (a
// pseudo-terminal, a socket) the answer can follow at once and must not be dropped after it. A
// UART's driver tells how much of its queue is left: while it has some, the receiver has not
// seen the last byte, so what arrives until the queue is empty is dropped too. The wait sleeps
// for the queue's time on the line rather than asking again and again. A queue that is empty at
// once (a pseudo-terminal's slave always says 0) leaves the answer alone.
void LinuxSerialPort::DiscardInputBeforeSent() {
  uint8_t scratch[512];
  while (ReadLine(scratch, sizeof scratch) != 0) {
  }
  Flush();
  if (state_ != State::kOpen || line_->OutputQueue() <= 0) return;
  const uint64_t give_up = MonotonicNs() + kStuckOutputNs;
  for (int queued = 0;
       state_ == State::kOpen && (queued = line_->OutputQueue()) > 0 && MonotonicNs() < give_up;) {
    PollUntil(nullptr, 0, MonotonicNs() + static_cast<uint64_t>(queued) * pacer_.character_ns());
  }
  while (ReadLine(scratch, sizeof scratch) != 0) {
  }
}

size_t LinuxSerialPort::Receive(uint8_t* out, size_t room) {
  if (!paced_) Flush();
  return ReadLine(out, room);
}

size_t LinuxSerialPort::ReadLine(uint8_t* out, size_t room) {
  if (state_ != State::kOpen || room == 0) return 0;
  // While paced, the pacer's waits and the clock's watch the line: nothing has come unless they
  // saw it, and reading would cost a system call for every byte sent.
  if (paced_ && !input_seen_) return 0;
  const SysResult<size_t> n = line_->Read(out, room);
  if (n.value > 0) {
    Trace(Direction::kFromDevice, out, n.value);
    if (n.value < room) input_seen_ = false;
    return n.value;
  }
  if (n.error.error == EAGAIN || n.error.error == EINTR) {
    input_seen_ = false;
    return 0;
  }
  // End of file on a tty: it was hung up.
  LineFailed(n.error ? n.error : SysError{EIO, "read"});
  return 0;
}

int LinuxSerialPort::PollFd() const {
  return state_ == State::kOpen ? line_->fd() : -1;
}

int LinuxSerialPort::OutputPollFd() const {
  return state_ == State::kOpen && !queue_.empty() && !paced_ ? line_->OutputFd() : -1;
}

uint64_t LinuxSerialPort::ServiceDeadline() const {
  return std::min(state_ == State::kLost ? retry_at_ : kNoDeadline, trace_.Deadline());
}

void LinuxSerialPort::LineFailed(const SysError& failure) {
  if (state_ != State::kOpen) return;
  Report(platform::Severity::kWarning, ComName(index_) + ": " + device_ + " went away (" +
                                           ErrorText(failure) +
                                           "); trying to open it again every second\n");
  trace_.Note(MonotonicNs(), "lost");
  line_.reset();
  queue_.clear();
  stuck_ = false;
  dropped_ = 0;
  state_ = State::kLost;
  retry_at_ = MonotonicNs() + kRetryNs;
}

void LinuxSerialPort::HangUpSeen() {
  if (state_ == State::kOpen && line_->Unread() == 0) LineFailed(SysError{EIO, "poll"});
}

void LinuxSerialPort::Service(uint64_t now_ns) {
  if (state_ == State::kOpen) line_->Service(now_ns);
  trace_.Flush(now_ns);
  if (state_ != State::kLost || now_ns < retry_at_) return;
  if (TryOpen(false)) {
    Report(platform::Severity::kInfo, ComName(index_) + ": " + device_ + " is back\n");
  } else {
    retry_at_ = now_ns + kRetryNs;
  }
}

void LinuxSerialPort::Report(const std::string& text) {
  Report(platform::Severity::kError, text);
}

void LinuxSerialPort::Report(platform::Severity severity, const std::string& text) {
  if (severity == platform::Severity::kInfo) {
    console_.Write(text);
  } else {
    console_.Report(severity, text);
  }
}

void LinuxSerialPort::Trace(Direction direction, const uint8_t* bytes, size_t n) {
  trace_.Record(MonotonicNs(), direction, bytes, n);
}

}  // namespace torbel::host
