// SPDX-License-Identifier: GPL-3.0-or-later
// The PC speaker on Linux. A real tone where the machine can make one: the PC-speaker input
// device (pcspkr, EV_SND/SND_TONE), else the tone ioctl of the virtual console (KIOCSOUND with the
// timer divisor 1193181 / hz) when the keyboard is a Linux virtual console, else silence. The
// length of a tone is the caller's delay between On and Off; a tone never fails or stops the
// server, and the speaker is silenced when the object goes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace torbel::host {

class LinuxSpeaker : public platform::Speaker {
 public:
  enum class Kind { kInputDevice, kConsole, kSilent };

  // `console_fd`: the keyboard terminal, used for KIOCSOUND when it is a virtual console.
  explicit LinuxSpeaker(int console_fd);
  ~LinuxSpeaker() override;
  LinuxSpeaker(const LinuxSpeaker&) = delete;
  LinuxSpeaker& operator=(const LinuxSpeaker&) = delete;

  void On(uint16_t hz) override;
  void Off() override;

  Kind kind() const { return kind_; }

 private:
  void Sound(uint16_t hz);

  Kind kind_ = Kind::kSilent;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool sounding_ = false;
};

}  // namespace torbel::host
