// SPDX-License-Identifier: GPL-3.0-or-later
// Delays, tones and the progress chirps.
#pragma once

#include <cstdint>

#include "options/options.h"
#include "platform/platform.h"

namespace torbel::core {

class Sound {
 public:
  static constexpr uint16_t kReplyHz = 1000;
  static constexpr uint16_t kReplyMs = 250;
  static constexpr uint16_t kChirpHz = 1500;
  static constexpr uint16_t kChirpMs = 10;
  static constexpr uint16_t kChirpTicks = 18;  // a chirp is due after more than this many ticks

  Sound(platform::Clock& clock, platform::Speaker& speaker, options::ServerOptions& options)
      : clock_(clock), speaker_(speaker), options_(options) {}

  // The low 16 bits of the BIOS tick count.
  uint16_t Ticks16() const { return static_cast<uint16_t>(platform::TicksAt(clock_.NowNs())); }

  // Returns after at least about ms milliseconds: the platform's delay, or with TickDelay whole
  // BIOS ticks ((ms + 53) / 54 of them), counted modulo 65536.
  void DelayMs(uint16_t ms);
  // Sounds hz for ms milliseconds, then silence.
  void PlayTone(uint16_t hz, uint16_t ms);
  // 1000, 775 and 1000 Hz, 250 ms each, without a break.
  void StartTones();
  void ResetProgressChirp() { ChirpMark = Ticks16(); }
  // A 10 ms chirp at 1500 Hz when more than 18 ticks have passed since the last one.
  void ProgressChirp();

  uint16_t ChirpMark = 0;

 private:
  platform::Clock& clock_;
  platform::Speaker& speaker_;
  options::ServerOptions& options_;
};

}  // namespace torbel::core
