// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's keyboard and screen on standard input, output and error. Keys are decoded from what
// the terminal (or a pipe or file standing in for one) sends; at the end of the input no more
// keys come. Text is shown in the locale's character set: code page 437 becomes UTF-8 in a
// UTF-8 locale, and elsewhere the set's own characters or plain ASCII stand-ins. Information goes
// to standard output, warnings and errors to standard error. Writing never blocks (see
// ConsoleOutput).
//
// An output that is the system journal's stream (JOURNAL_STREAM names its device and inode, as
// systemd sets it) gets whole lines, each with its priority in front as the journal reads it:
// "<6>" information, "<4>" a warning, "<3>" an error. Bells and empty lines are left out there,
// and text that a carriage return would overwrite on a screen (the progress display) too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/console_output.h"
#include "host/cp437.h"
#include "host/key_decoder.h"
#include "host/terminal_mode.h"
#include "platform/platform.h"

namespace torbel::host {

class LinuxConsole : public platform::Console {
 public:
  static constexpr uint64_t kDrainNs = 1000000000;  // for the last text at the end

  // What the outputs are: `journal` the JOURNAL_STREAM value, or null.
  struct Setup {
    int in_fd;
    int out_fd;
    int err_fd;
    std::string codeset;  // see LocaleCodeset
    const char* journal = nullptr;
  };
  explicit LinuxConsole(const Setup& setup);
  // Everything on `out_fd`, in UTF-8 or ASCII.
  LinuxConsole(int in_fd, int out_fd, bool utf8);
  // Gives text still waiting up to kDrainNs to reach a slow reader.
  ~LinuxConsole() override;

  bool KeyWaiting() override;
  // Waits for a key; at the end of the input returns 0 at once.
  uint8_t ReadKey() override;
  void Write(std::string_view text) override;
  void Report(platform::Severity severity, std::string_view text) override;
  // 128 + the signal that asked the server to end, or 0.
  int EndRequested() override;

  // The keys come from a terminal (held in raw mode), where ESC can be typed.
  bool KeyboardIsTerminal() const override { return mode_.is_terminal(); }

  // True when `fd` is the stream that `journal` ("DEVICE:INODE") names.
  static bool IsJournalStream(int fd, const char* journal);

  // --- for the clock's waits ---
  // The descriptor to watch for keys, or -1 once the input has ended.
  int InputFd() const { return at_end_ ? -1 : in_fd_; }
  // When a pending ESC will be decided without more input, or kNoDeadline.
  uint64_t Deadline() const { return decoder_.Deadline(); }
  // Reads what the input holds now (the wait saw it ready) and decides a pending ESC whose pause
  // has passed.
  void TakeInput(bool readable);
  // The descriptor to watch for room while console text waits, or -1.
  int OutputFd() const;
  // Writes what the outputs take now of the waiting text.
  void TakeOutput();

 private:
  struct Stream {
    Stream(int fd, bool to_journal) : output(fd), journal(to_journal) {}
    ConsoleOutput output;
    bool journal;
    std::string line;  // a journal line begun
    platform::Severity line_severity = platform::Severity::kInfo;
  };
  void ReadAvailable();
  void Emit(Stream& stream, platform::Severity severity, std::string_view text);
  void EndJournalLine(Stream& stream);

  int in_fd_;
  Cp437Shown shown_;
  bool at_end_ = false;
  TerminalMode mode_;
  KeyDecoder decoder_;
  Stream out_;
  std::unique_ptr<Stream> err_;  // none when errors share standard output
};

}  // namespace torbel::host
