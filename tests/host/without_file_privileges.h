// SPDX-License-Identifier: GPL-3.0-or-later
// Running a test's steps as a process that file permissions hold back, even when the tests run as
// root: root passes every permission through CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, and gives
// them up here, for itself and for the programs it starts.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace torbel::testing {

inline constexpr int kCannotDropPrivileges = 77;

// Clears CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the bounding set (so that a program run
// later cannot have them either) and from this process's sets. False when the system refuses.
inline bool DropFilePrivileges() {
  if (geteuid() != 0) return true;  // an ordinary user has nothing to give up
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const unsigned bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// Runs `steps` in a child process without file privileges. The child's failures are printed as
// they happen and fail the calling test; the test is skipped when the privileges cannot be
// given up.
inline void RunWithoutFilePrivileges(const std::function<void()>& steps) {
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int status = kCannotDropPrivileges;
    if (DropFilePrivileges()) {
      steps();
      status = ::testing::Test::HasFailure() ? 1 : 0;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged steps ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kCannotDropPrivileges) {
    GTEST_SKIP() << "file privileges cannot be given up here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged steps failed (see above)";
}

}  // namespace torbel::testing
