// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's keyboard and screen on standard input and output. Keys are decoded from what the
// terminal (or a pipe or file standing in for one) sends; at the end of the input no more keys
// come. Text is shown in the terminal's character set: code page 437 becomes UTF-8 in a UTF-8
// locale and is passed through otherwise. Writing never blocks (see ConsoleOutput).
#pragma once

#include <cstdint>
#include <string_view>

#include "host/console_output.h"
#include "host/key_decoder.h"
#include "host/terminal_mode.h"
#include "platform/platform.h"

namespace torbel::host {

class LinuxConsole : public platform::Console {
 public:
  static constexpr uint64_t kDrainNs = 1000000000;  // for the last text at the end

  LinuxConsole(int in_fd, int out_fd, bool utf8);
  // Gives text still waiting up to kDrainNs to reach a slow reader.
  ~LinuxConsole() override;

  bool KeyWaiting() override;
  // Waits for a key; at the end of the input returns 0 at once.
  uint8_t ReadKey() override;
  void Write(std::string_view text) override;
  // 128 + the signal that asked the server to end, or 0.
  int EndRequested() override;

  // The keys come from a terminal (held in raw mode), where ESC can be typed.
  bool KeyboardIsTerminal() const { return mode_.is_terminal(); }

  // --- for the clock's waits ---
  // The descriptor to watch for keys, or -1 once the input has ended.
  int InputFd() const { return at_end_ ? -1 : in_fd_; }
  // When a pending ESC will be decided without more input, or kNoDeadline.
  uint64_t Deadline() const { return decoder_.Deadline(); }
  // Reads what the input holds now (the wait saw it ready) and decides a pending ESC whose pause
  // has passed.
  void TakeInput(bool readable);
  // The descriptor to watch for room while console text waits, or -1.
  int OutputFd() const { return output_.PollFd(); }
  // Writes what the output takes now of the waiting text.
  void TakeOutput() { output_.Pump(); }

 private:
  void ReadAvailable();

  int in_fd_;
  bool utf8_;
  bool at_end_ = false;
  TerminalMode mode_;
  KeyDecoder decoder_;
  ConsoleOutput output_;
};

}  // namespace torbel::host
