// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/sound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake/fake_platform.h"

namespace torbel::server {
namespace {

using fake::AtTick;

// Runs the sound code on a fake clock and speaker and checks how long delays last, which tones
// sound and when progress chirps start. Tests set the clock to a chosen tick, call the sound
// object, then read the clock, the recorded tones or the event log. Options are changed after the
// sound object is built and must take effect at once, so it has to see the fixture's own options
// and not a copy.
class SoundTest : public ::testing::Test {
 protected:
  uint16_t Tick() const { return sound.Ticks16(); }
  // The tick counts at which chirps started.
  std::vector<uint32_t> ChirpTicks() const {
    std::vector<uint32_t> ticks;
    for (const auto& tone : fake.speaker.tones) {
      if (tone.hz == core::Sound::kChirpHz) ticks.push_back(platform::TicksAt(tone.start_ns));
    }
    return ticks;
  }
  // Calls ProgressChirp at every tick from `first` to `last`, as a fast transfer loop does.
  void ChirpCheckEveryTick(uint64_t first, uint64_t last) {
    // The clock is set anew for each tick, so time spent in a chirp does not shift later ticks.
    // The second call at the same tick must add no chirp.
    for (uint64_t t = first; t <= last; ++t) {
      fake.clock.Set(AtTick(t));
      sound.ProgressChirp();
      sound.ProgressChirp();
    }
  }

  fake::FakePlatform fake;
  options::ServerOptions options;
  core::Sound sound{fake.clock, fake.speaker, options};
};

struct DelayCase {
  uint64_t start_tick;
  uint64_t start_offset_ns;
  uint16_t ms;
  uint16_t end_tick;
};

TEST_F(SoundTest, TickDelayWaitsWholeTicksRoundedUpAcrossTheWrap) {
  // Part of a tick counts as a whole one: 54 ms ends one tick later, 55 ms two, 250 ms five. A
  // start 30 ms into tick 100 still ends at 101 for a 10 ms delay, although 40 ms in all would not
  // reach the next tick. End ticks are 16 bits wide, so 0xFFFE plus five ticks is 0x0003.
  const DelayCase cases[] = {
      {100, 0, 0, 100},
      {100, 0, 10, 101},
      {100, 30 * fake::kMs, 10, 101},
      {100, 0, 54, 101},
      {100, 0, 55, 102},
      {100, 0, 100, 102},
      {100, 0, 250, 105},
      {100, 0, 500, 110},
      {0xFFFE, 0, 250, 0x0003},
      {0xFFFF, 40 * fake::kMs, 100, 0x0001},
  };
  options.TickDelay = 1;
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_tick) + " + " + std::to_string(c.ms) + " ms");
    const uint64_t start = AtTick(c.start_tick) + c.start_offset_ns;
    fake.clock.Set(start);
    sound.DelayMs(c.ms);
    EXPECT_EQ(Tick(), c.end_tick);
    // The tick count alone would miss a wait shorter than a tick, so a zero delay is checked in
    // nanoseconds.
    if (c.ms == 0) {
      EXPECT_EQ(fake.clock.NowNs(), start);
    }
  }
}

TEST_F(SoundTest, MillisecondDelayUsesThePlatformsDelay) {
  fake.clock.Set(AtTick(7));
  sound.DelayMs(0);
  EXPECT_EQ(fake.clock.NowNs(), AtTick(7));
  sound.DelayMs(250);
  EXPECT_EQ(fake.clock.NowNs(), AtTick(7) + 250 * fake::kMs);
  // A delay of zero is still passed on to the platform, unlike in tick mode, where nothing may
  // depend on more than the clock standing still.
  const std::vector<std::string> events = {"sleep 0", "sleep 250"};
  EXPECT_EQ(fake.log, events);
}

TEST_F(SoundTest, ToneSoundsForItsLengthThenTheSpeakerIsOff) {
  for (uint8_t tick_delay : {0, 1}) {
    SCOPED_TRACE(tick_delay);
    fake::FakePlatform machine;
    options::ServerOptions tone_options;
    tone_options.TickDelay = tick_delay;
    core::Sound tone_sound(machine.clock, machine.speaker, tone_options);
    tone_sound.PlayTone(1000, 250);
    tone_sound.StartTones();
    ASSERT_EQ(machine.speaker.tones.size(), 4u);
    const uint16_t hz[] = {1000, 1000, 775, 1000};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(machine.speaker.tones[i].hz, hz[i]);
      // Only a lower bound holds for both modes, since a tick delay rounds 250 ms up to five
      // ticks.
      EXPECT_GE(machine.speaker.tones[i].length_ns, 250 * fake::kMs);
    }
    // The start tones follow one another without a break.
    for (size_t i = 2; i < 4; ++i) {
      const auto& before = machine.speaker.tones[i - 1];
      EXPECT_EQ(machine.speaker.tones[i].start_ns, before.start_ns + before.length_ns);
    }
    EXPECT_FALSE(machine.speaker.sounding);
    EXPECT_EQ(machine.log.back(), "off");
  }
}

TEST_F(SoundTest, ChirpsNeverInTheFirstNineteenTicksThenAtLeastNineteenApart) {
  // The second start is 16 ticks short of the 16-bit wrap, so its first chirp, 19 ticks on, is due
  // only if elapsed ticks are counted across the wrap.
  for (uint64_t start : {uint64_t{1000}, uint64_t{0xFFF0}}) {
    SCOPED_TRACE(start);
    fake.speaker.tones.clear();
    options.Chirps = 1;
    fake.clock.Set(AtTick(start));
    sound.ResetProgressChirp();
    ChirpCheckEveryTick(start, start + 18);
    EXPECT_TRUE(ChirpTicks().empty());
    ChirpCheckEveryTick(start + 19, start + 100);
    const std::vector<uint32_t> expected = {
        static_cast<uint32_t>(start + 19), static_cast<uint32_t>(start + 38),
        static_cast<uint32_t>(start + 57), static_cast<uint32_t>(start + 76),
        static_cast<uint32_t>(start + 95)};
    EXPECT_EQ(ChirpTicks(), expected);
    for (const auto& tone : fake.speaker.tones) EXPECT_EQ(tone.length_ns, 10 * fake::kMs);
    EXPECT_FALSE(fake.speaker.sounding);
  }
}

TEST_F(SoundTest, QuietOrNoChirpsKeepsTheMarkAndUnquietingChirpsAtOnceWhenDue) {
  options.Chirps = 1;
  options.Quiet = 1;
  fake.clock.Set(AtTick(500));
  sound.ResetProgressChirp();
  ChirpCheckEveryTick(500, 530);
  EXPECT_TRUE(ChirpTicks().empty());
  EXPECT_EQ(sound.ChirpMark, 500);
  options.Quiet = 0;
  options.Chirps = 0;
  sound.ProgressChirp();
  EXPECT_TRUE(ChirpTicks().empty());
  EXPECT_EQ(sound.ChirpMark, 500);
  options.Chirps = 1;
  sound.ProgressChirp();
  // The mark stayed at 500 and the clock at tick 530, so 30 ticks have passed and the chirp is due
  // at once. The mark then moves to the chirp's own tick, not to 519, when it first fell due.
  EXPECT_EQ(ChirpTicks(), std::vector<uint32_t>{530});
  EXPECT_EQ(sound.ChirpMark, 530);
}

}  // namespace
}  // namespace torbel::server
