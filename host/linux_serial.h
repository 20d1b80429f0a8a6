// SPDX-License-Identifier: GPL-3.0-or-later
// COM1 to COM4 as Linux serial devices (TORBEL_COMn, default /dev/ttyS0 to /dev/ttyS3) or, for
// the values "pty" and "pty:PATH", as a virtual port on a pseudo-terminal (see port_setting.h),
// or for tcp:, tcp-listen: and rfc2217: as a port over the network (host/net/net_line.h).
// A device is locked for other programs by a UUCP lock file (in TORBEL_LOCK_DIR, /run/lock or
// /var/lock), flock and TIOCEXCL while it is open. Output is queued and written in whole
// chunks at each flush; a paced port writes runs of kPacedRun bytes, each once the run before has
// had its character times, and reads the line only when a wait has seen input on it. Output the
// line takes nothing of for kStuckOutputNs makes the port's output stuck: reported once, the
// bytes stay queued (up to kQueueLimit; more are dropped and counted) and the clock's waits write
// them when the line takes them again. A device that goes away while open (a USB adapter
// unplugged) is reported once, bytes sent to it are dropped, and the clock's waits try to open it
// again about once a second.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/line_trace.h"
#include "host/pacer.h"
#include "host/port_setting.h"
#include "host/pty_link.h"
#include "host/serial_line.h"
#include "host/tty_line.h"
#include "platform/platform.h"
#include "port_locks/pty_lock.h"
#include "port_locks/uucp_lock.h"

namespace torbel::host {

class LinuxSerialPort : public platform::SerialPort {
 public:
  using Environment = std::function<const char*(const char*)>;
  static constexpr uint64_t kRetryNs = 1000000000;         // reopen a lost device every second
  static constexpr uint64_t kStuckOutputNs = 10000000000;  // output stuck after 10 s
  static constexpr size_t kPacedRun = 3;                   // bytes a paced wake-up writes
  static constexpr size_t kQueueLimit = 4096;              // a full queue is written at once

  // Reports go to `console`; `environment` reads TORBEL_COMn, TORBEL_LOCK_DIR and
  // TORBEL_TRACE.
  LinuxSerialPort(platform::Console& console, Environment environment);
  ~LinuxSerialPort() override;

  void Open(uint8_t index) override;
  void Close() override;
  bool SetBaudDivisor(uint16_t divisor) override;
  void TransmitByte(uint8_t byte) override;
  void TransmitBytes(const uint8_t* bytes, size_t n) override;
  void TransmitNow(uint8_t byte) override;
  void SetPaced(bool paced) override;
  void Flush() override;
  void DiscardInputBeforeSent() override;
  size_t Receive(uint8_t* out, size_t room) override;
  bool OutputStuck() override { return stuck_; }

  // --- for the clock's waits ---
  // The descriptor to watch for input, or -1 while no line is open.
  int PollFd() const;
  // The descriptor to watch for room while stuck output waits, or -1.
  int OutputPollFd() const;
  // Before a wait: writes the queue, except on a paced line, whose runs wait for their time and
  // whose schedule has nothing to make up for the time the system chose to wait.
  void FlushForWait();
  // The wait saw input on PollFd(): the next Receive reads the line.
  void InputSeen() { input_seen_ = true; }
  // When Service next has something to do (a reopen try, a trace line to write), or
  // kNoDeadline.
  uint64_t ServiceDeadline() const;
  // The line has failed: reported once, then reopened by Service.
  void LineFailed(const SysError& failure);
  // The wait saw a hang-up or an error on the line. Bytes that came before it are still read by
  // Receive; the line counts as failed when none are left.
  void HangUpSeen();
  // Tries to reopen a lost device when it is due; keeps the trace written.
  void Service(uint64_t now_ns);

  bool is_open() const { return state_ == State::kOpen; }
  bool is_lost() const { return state_ == State::kLost; }
  // The path of the open line (the slave's path for a virtual port).
  std::string path() const { return line_ ? line_->path() : std::string(); }

 private:
  enum class State { kClosed, kOpen, kLost, kUnavailable };

  bool UsableSetting();
  bool TakeLock();
  bool TryOpen(bool first);
  bool MakeLink();
  // The lock of a virtual port's pty, in the runtime folder; false when the folder is unusable.
  bool PtyLockFolder(std::string& folder);
  bool TakePtyLock();
  void ReportFailure(const SysError& failure);
  // An error: the port cannot be served as set.
  void Report(const std::string& text);
  void Report(platform::Severity severity, const std::string& text);
  bool WaitForWire(bool watch_input);
  void WriteRun();
  void WriteQueued(size_t n);
  // Receive without writing the queued bytes first.
  size_t ReadLine(uint8_t* out, size_t room);
  void Trace(Direction direction, const uint8_t* bytes, size_t n);

  platform::Console& console_;
  Environment environment_;
  State state_ = State::kClosed;
  uint8_t index_ = 0;
  PortSetting setting_;
  std::string device_;  // the port as reports name it
  std::unique_ptr<UucpLock> lock_;
  std::unique_ptr<PtyLink> link_;
  std::unique_ptr<PtyLock> pty_lock_;
  uint16_t divisor_ = kDivisor19200;
  std::unique_ptr<SerialLine> line_;
  std::vector<uint8_t> queue_;
  bool paced_ = false;
  bool held_ = false;        // a paced run waits for the caller to look at the device's bytes
  bool input_seen_ = false;  // input may wait on the line: Receive reads it
  bool stuck_ = false;       // the line has taken no output for kStuckOutputNs
  bool waited_ = false;      // the system waited since the last paced run
  uint64_t dropped_ = 0;     // bytes dropped while stuck, beyond kQueueLimit
  Pacer pacer_;
  uint64_t retry_at_ = 0;
  LineTrace trace_;
};

}  // namespace torbel::host
