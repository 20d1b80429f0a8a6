// COM1 to COM4 as Linux serial devices (TORBEL_COMn, default /dev/ttyS0 to /dev/ttyS3) or, for
// the values "pty" and "pty:PATH", as a virtual port on a pseudo-terminal (see port_setting.h),
// or for tcp:, tcp-listen: and rfc2217: as a port over the network (host/net/net_line.h).
// A device is locked for other programs by a UUCP lock file (in TORBEL_LOCK_DIR, /run/lock or
// /var/lock), flock and TIOCEXCL while it is open. Output is queued and written in whole
// chunks at each flush; a paced port writes one byte per character time instead. A device that
// goes away while open (a USB adapter unplugged) is reported once, bytes sent to it are dropped,
// and the clock's waits try to open it again about once a second.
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
#include "host/uucp_lock.h"
#include "platform/platform.h"

namespace torbel::host {

class LinuxSerialPort : public platform::SerialPort {
 public:
  using Environment = std::function<const char*(const char*)>;
  static constexpr uint64_t kRetryNs = 1000000000;         // reopen a lost device every second
  static constexpr uint64_t kStuckOutputNs = 10000000000;  // give up output after 10 s

  // Reports go to `console`; `environment` reads TORBEL_COMn, TORBEL_LOCK_DIR and
  // TORBEL_TRACE.
  LinuxSerialPort(platform::Console& console, Environment environment);
  ~LinuxSerialPort() override;

  void Open(uint8_t index) override;
  void Close() override;
  void SetBaudDivisor(uint16_t divisor) override;
  void TransmitByte(uint8_t byte) override;
  void TransmitBytes(const uint8_t* bytes, size_t n) override;
  void TransmitNow(uint8_t byte) override;
  void SetPaced(bool paced) override { paced_ = paced; }
  void Flush() override;
  void DiscardInputBeforeSent() override;
  size_t Receive(uint8_t* out, size_t room) override;

  // --- for the clock's waits ---
  // The descriptor to watch for input, or -1 while no line is open.
  int PollFd() const;
  // When Service next has something to do (a reopen try, a trace line to write), or
  // kNoDeadline.
  uint64_t ServiceDeadline() const;
  // The line has failed: reported once, then reopened by Service.
  void LineFailed(int error);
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
  void ReportFailure(const OpenFailure& failure);
  void Report(const std::string& text);
  void WaitForWire();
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
  uint16_t divisor_ = 6;
  std::unique_ptr<SerialLine> line_;
  std::vector<uint8_t> queue_;
  bool paced_ = false;
  Pacer pacer_;
  uint64_t retry_at_ = 0;
  LineTrace trace_;
};

}  // namespace torbel::host
