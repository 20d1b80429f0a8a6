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

TEST(Pacer, AfterAStallAtMostOneByteGoesEarly) {
  Pacer pacer(kChar);
  pacer.Sent(0);
  const uint64_t stalled_until = 100 * kChar;
  pacer.Sent(stalled_until);
  EXPECT_EQ(pacer.NextAt(), stalled_until);  // one byte may follow at once
  pacer.Sent(stalled_until);
  EXPECT_EQ(pacer.NextAt(), stalled_until + kChar);  // then the schedule holds again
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
