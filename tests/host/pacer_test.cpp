// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/pacer.h"

#include <gtest/gtest.h>

namespace torbel::host {
namespace {

constexpr uint64_t kChar = 573000;

TEST(Pacer, LateWakeUpsDoNotAccumulate) {
  Pacer pacer(kChar);
  pacer.Sent(10 * kChar);  // first byte of a stream
  uint64_t due = pacer.NextAt();
  for (int i = 0; i < 100; ++i) {
    pacer.Sent(due + kChar / 3);  // every wake-up a third of a character late
    EXPECT_EQ(pacer.NextAt(), due + kChar);
    due = pacer.NextAt();
  }
}

TEST(Pacer, ARunTakesTheCharacterTimesOfItsBytes) {
  Pacer pacer(kChar);
  pacer.Restart(5 * kChar);
  EXPECT_EQ(pacer.NextAt(), 5 * kChar);  // a stream's first run goes at once
  pacer.Sent(5 * kChar, 3);
  EXPECT_EQ(pacer.NextAt(), 8 * kChar);
}

TEST(Pacer, AStallWithinTheCatchUpWindowIsMadeUpByTheRunsAfterIt) {
  Pacer pacer(kChar);
  pacer.Restart(0);
  pacer.Sent(0, 3);
  ASSERT_LT(10u, Pacer::kCatchUpCharacters);
  const uint64_t now = pacer.NextAt() + 10 * kChar;  // woken ten characters late
  // The runs after the stall are due at once, each counted from the schedule, until it has
  // caught up with the present: 3 + 4 * 3 = 15 characters > 13.
  int runs_at_once = 0;
  while (pacer.NextAt() <= now && runs_at_once < 100) {
    pacer.Sent(now, 3);
    ++runs_at_once;
  }
  EXPECT_EQ(runs_at_once, 4);
  EXPECT_EQ(pacer.NextAt(), 15 * kChar);
  pacer.Sent(pacer.NextAt(), 3);
  EXPECT_EQ(pacer.NextAt(), 18 * kChar);  // then the schedule holds again
}

TEST(Pacer, ALongerStallRestartsTheScheduleFromThePresent) {
  Pacer pacer(kChar);
  pacer.Restart(0);
  pacer.Sent(0, 3);
  const uint64_t stalled_until = 1000 * kChar;
  pacer.Sent(stalled_until, 3);
  // At most the window's character times are made up.
  EXPECT_EQ(pacer.NextAt(), stalled_until - Pacer::kCatchUpCharacters * kChar + 3 * kChar);
}

TEST(Pacer, NewSpeedAppliesFromTheNextByte) {
  Pacer pacer(kChar);
  pacer.Sent(kChar);
  pacer.Sent(pacer.NextAt());
  const uint64_t due = pacer.NextAt();
  pacer.SetCharacterTime(kChar / 2);
  pacer.Sent(due);
  EXPECT_EQ(pacer.NextAt(), due + kChar / 2);
}

}  // namespace
}  // namespace torbel::host
