// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/sound.h"

namespace torbel::core {

// Sounds tones that block the caller: the speaker goes on, DelayMs waits, and the speaker goes
// off. DelayMs sleeps on the clock or counts ticks, and ProgressChirp spaces its tones by the same
// 16-bit count.
void Sound::DelayMs(uint16_t ms) {
  if (options_.TickDelay == 0) {
    clock_.SleepMs(ms);
    return;
  }
  // Rounds up: 10 ms gives 63 / 54 = 1 tick, not 0.
  const uint16_t ticks = static_cast<uint16_t>((ms + 53u) / 54u);
  const uint16_t start = Ticks16();
  for (;;) {
    // The cast keeps the difference right across a wrap: from 65534 to 1 is 3 ticks.
    const uint16_t elapsed = static_cast<uint16_t>(Ticks16() - start);
    if (elapsed >= ticks) return;
    // Sleep until the tick that ends the wait; the tick count is read again after waking.
    const uint64_t now = clock_.NowNs();
    const uint32_t now_ticks = platform::TicksAt(now);
    const uint64_t wake = platform::NsAtTick(static_cast<uint64_t>(now_ticks) + (ticks - elapsed));
    // Rounded up to a whole millisecond, so that the sleep asked for does not end before the tick.
    clock_.SleepMs(static_cast<uint16_t>((wake - now + 999999) / 1000000));
  }
}

void Sound::PlayTone(uint16_t hz, uint16_t ms) {
  speaker_.On(hz);
  DelayMs(ms);
  speaker_.Off();
}

void Sound::StartTones() {
  speaker_.On(1000);
  DelayMs(250);
  speaker_.On(775);
  DelayMs(250);
  speaker_.On(1000);
  DelayMs(250);
  speaker_.Off();
}

void Sound::ProgressChirp() {
  if (options_.Quiet == 1 || options_.Chirps == 0) return;
  const uint16_t now = Ticks16();
  if (static_cast<uint16_t>(now - ChirpMark) > kChirpTicks) {
    ChirpMark = now;
    PlayTone(kChirpHz, kChirpMs);
  }
}

}  // namespace torbel::core
