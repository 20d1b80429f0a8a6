// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/linux_speaker.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace torbel::host {
namespace {

TEST(LinuxSpeaker, APipeIsNoVirtualConsoleAndTonesNeverFail) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    LinuxSpeaker speaker(fds[0]);
    EXPECT_NE(speaker.kind(), LinuxSpeaker::Kind::kConsole);
    speaker.On(1000);
    speaker.On(775);  // a change of pitch while sounding
    speaker.Off();
    speaker.Off();
  }
  close(fds[1]);
  close(fds[0]);
}

}  // namespace
}  // namespace torbel::host
