// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_speaker.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace torbel::host {

namespace {

// Picks one tone output in the constructor and keeps it for the object's life; On and Off both go
// through Sound, where 0 Hz means stop. `sounding_` makes Off do nothing unless a tone is on, so
// the destructor can call it in any state.
constexpr unsigned kTimerHz = 1193181;

int OpenToneDevice() {
  glob_t found = {};
  int fd = -1;
  if (glob("/dev/input/by-path/*-pcspkr-event-spkr", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc && fd < 0; ++i) {
      fd = open(found.gl_pathv[i], O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  globfree(&found);
  return fd;
}

bool IsVirtualConsole(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0;
}

}  // namespace

LinuxSpeaker::LinuxSpeaker(int console_fd) {
  fd_ = OpenToneDevice();
  if (fd_ >= 0) {
    kind_ = Kind::kInputDevice;
    owns_fd_ = true;
  } else if (IsVirtualConsole(console_fd)) {
    kind_ = Kind::kConsole;
    fd_ = console_fd;
  }
}

LinuxSpeaker::~LinuxSpeaker() {
  Off();
  // Only the input device was opened here; the console descriptor stays the caller's to close.
  if (owns_fd_) close(fd_);
}

void LinuxSpeaker::On(uint16_t hz) {
  sounding_ = true;
  Sound(hz);
}

void LinuxSpeaker::Off() {
  if (!sounding_) return;
  sounding_ = false;
  Sound(0);
}

// A failing write or ioctl leaves the speaker silent; the server goes on.
void LinuxSpeaker::Sound(uint16_t hz) {
  if (kind_ == Kind::kInputDevice) {
    input_event event = {};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hz;
    if (write(fd_, &event, sizeof event) < 0) return;
  } else if (kind_ == Kind::kConsole) {
    // For 440 Hz the divisor is 1193181 / 440 = 2711, rounded down; 0 Hz takes its own branch
    // because it cannot be a divisor.
    ioctl(fd_, KIOCSOUND, hz == 0 ? 0UL : static_cast<unsigned long>(kTimerHz / hz));
  }
}

}  // namespace torbel::host
