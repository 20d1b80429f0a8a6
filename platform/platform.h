// SPDX-License-Identifier: GPL-3.0-or-later
// The PC that torbel runs on, as the system code sees it: the COM port, the clock and its waits,
// the console, the speaker and the DOS services. System code reaches the machine only through
// these interfaces; the Linux host (host/) and the test fake (tests/fake/) implement them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace torbel::platform {

// One COM port. Bytes written are queued and reach the line at the next flush: every wait of
// the Clock, every Receive or a full queue; a paced port writes them in runs of a few bytes at
// their character times instead.
class SerialPort {
 public:
  // The divisors of the two speeds the server uses: 19200 baud, at which every port opens, and
  // 38400 baud for the YMODEM transfers.
  static constexpr uint16_t kDivisor19200 = 6;
  static constexpr uint16_t kDivisor38400 = 3;

  virtual ~SerialPort() = default;

  // Takes over COM port `index` (0 to 3): raw, 8 data bits, no parity, 2 stop bits, 19200 baud,
  // DTR and RTS raised. A port that cannot be taken is reported on the console by the platform;
  // the server goes on without it (bytes sent are dropped, nothing arrives).
  virtual void Open(uint8_t index) = 0;
  // Gives the port back as Open found it. Does nothing when no port is open.
  virtual void Close() = 0;
  // The line speed becomes 115200 / divisor baud. False when the line cannot take the speed: the
  // platform has said why on the console, and the line keeps the speed it had.
  [[nodiscard]] virtual bool SetBaudDivisor(uint16_t divisor) = 0;

  // Queues one byte for the line. When paced, the bytes go in runs of a few: a run is written
  // once the run before has had time to leave the line (its character times at the current
  // speed, and the driver's queue empty where the driver can tell), so that at most about two
  // bytes are in flight when the device's XOFF arrives. A run whose wait saw the device's bytes
  // arrive first stays queued until the next byte is queued or pacing ends, so that the caller
  // looks at those bytes before it goes.
  virtual void TransmitByte(uint8_t byte) = 0;
  // Queues the bytes as TransmitByte would, one after the other.
  virtual void TransmitBytes(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) TransmitByte(bytes[i]);
  }
  // Writes the queued bytes and then this one to the line at once, the byte in a write of its
  // own and without waiting for pacing: the flow-control bytes XOFF and XON, which the device
  // must see when the receive ring crosses its marks, not at the next wait.
  virtual void TransmitNow(uint8_t byte) {
    Flush();
    TransmitByte(byte);
    Flush();
  }
  // Pacing is off after Open; the raw streams turn it on for their duration. Turning it off
  // writes what is queued.
  virtual void SetPaced(bool paced) = 0;
  // Writes every queued byte to the line.
  virtual void Flush() = 0;
  // True while bytes queued for the line have waited past the line's deadline without the line
  // taking any: the device has stopped reading. The bytes stay queued and go once it reads
  // again; a stream that finds its output stuck gives up.
  virtual bool OutputStuck() { return false; }

  // Writes the queued bytes, waits until they have left where the driver can tell (a UART's
  // queue; a pseudo-terminal or a socket cannot tell), and drops every byte received until then:
  // none of them can be the answer to the bytes just sent.
  virtual void DiscardInputBeforeSent() {
    Flush();
    uint8_t scratch[256];
    while (Receive(scratch, sizeof scratch) != 0) {
    }
  }

  // Copies at most `room` of the bytes that have arrived into `out`, without waiting; bytes
  // beyond `room` stay with the operating system. Returns how many were copied.
  virtual size_t Receive(uint8_t* out, size_t room) = 0;
};

// Time since program start and the one way to wait for something to happen.
class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic nanoseconds since program start.
  virtual uint64_t NowNs() = 0;
  // Flushes the port's queued output, then blocks until new input arrives on the port or the
  // keyboard, or NowNs() >= deadline_ns. Keyboard input is taken into the console's key queue
  // here, so a key that nobody reads does not make the next wait return at once (no spinning);
  // callers that read keys test Console::KeyWaiting before they wait. May return early; callers
  // test their condition again. kForever waits for input only.
  virtual void WaitUntil(uint64_t deadline_ns) = 0;
  // The platform's millisecond delay: sleeps `ms` milliseconds, flushing queued output first.
  // Bytes and keys that arrive meanwhile wait for the next look.
  virtual void SleepMs(uint16_t ms) = 0;

  static constexpr uint64_t kForever = UINT64_MAX;
};

// The BIOS timer ticks at 1193182 / 65536 (about 18.2065) per second. The tick count is derived
// from the clock; its 16-bit view wraps as the BIOS data area word does.
constexpr uint64_t kTickNumerator = 1193182;  // ticks * 65536 per second
constexpr uint64_t kTickDenominator = 65536ULL * 1000000000ULL;

constexpr uint32_t TicksAt(uint64_t ns) {
  return static_cast<uint32_t>((static_cast<unsigned __int128>(ns) * kTickNumerator) /
                               kTickDenominator);
}
// The first nanosecond at which the tick count has reached `ticks`.
constexpr uint64_t NsAtTick(uint64_t ticks) {
  return static_cast<uint64_t>(
      (static_cast<unsigned __int128>(ticks) * kTickDenominator + kTickNumerator - 1) /
      kTickNumerator);
}

// The key byte ahead of an extended key's scan code in ReadKey.
inline constexpr uint8_t kExtendedKeyPrefix = 0x00;

// How much a console text matters. Errors and warnings go where a user or a log looks for
// them (standard error on Linux, with their priority in the system journal); everything else,
// the banner and the protocol's messages, is information.
enum class Severity : uint8_t { kInfo, kWarning, kError };

// The PC's keyboard and screen.
class Console {
 public:
  virtual ~Console() = default;

  // True when a key can be read at once. Never waits.
  virtual bool KeyWaiting() = 0;
  // Reads one key byte without echo, waiting for one if none is there. An extended key reads as
  // 0 followed by its PC scan code. Ctrl-C never arrives here: it is the break key.
  virtual uint8_t ReadKey() = 0;
  // Writes text in the PC code page (437) to the screen, shown in the terminal's character set.
  virtual void Write(std::string_view text) = 0;
  // Writes a warning or an error, as Write does unless the platform keeps them apart.
  virtual void Report(Severity severity, std::string_view text) {
    (void)severity;
    Write(text);
  }
  // True when the keys come from someone at the PC, who can type ESC; false on a service with
  // no keyboard.
  virtual bool KeyboardIsTerminal() const { return true; }
  // 0, or the status the program is to end with once the operating system has asked it to end
  // (the user cannot type ESC then). Never waits; the key poll ends the server as ESC does.
  virtual int EndRequested() { return 0; }
};

// The PC speaker, driven by timer channel 2 with divisor 1193181 / hz.
class Speaker {
 public:
  virtual ~Speaker() = default;
  // Starts the tone, or changes its pitch without a break when one sounds already.
  virtual void On(uint16_t hz) = 0;
  virtual void Off() = 0;
};

// Everything the system code may use, handed to it by the entry point.
struct Platform {
  SerialPort& serial;
  Clock& clock;
  Console& console;
  Speaker& speaker;
  Dos& dos;
};

}  // namespace torbel::platform
