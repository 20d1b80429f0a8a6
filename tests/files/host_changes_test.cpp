// SPDX-License-Identifier: GPL-3.0-or-later
// Files that another program makes in a drive folder while the device works in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "files/files.h"
#include "tests/files/files_fixture.h"

namespace torbel::files {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFiles = 400;
constexpr int kHostFiles = 8;
constexpr int kRounds = 20;

std::string HostName(int round, int index) {
  char name[16];
  std::snprintf(name, sizeof name, "H%02d%02d.TXT", round, index);
  return name;
}

// A second program on the host: a child process that makes `kHostFiles` files in the folder, one
// every 2 ms, each holding its own name, and then ends.
pid_t StartHostWriter(const fs::path& folder, int round) {
  const pid_t child = fork();
  if (child != 0) return child;
  for (int i = 0; i < kHostFiles; ++i) {
    const std::string name = HostName(round, i);
    const int fd = open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, name.data(), name.size()) != static_cast<ssize_t>(name.size())) {
      _exit(1);
    }
    close(fd);
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
  _exit(0);
}

class HostChangesTest : public FilesTest {
 protected:
  // The names the host folder holds, upper-cased as DOS shows these short names.
  std::set<std::string> OnDisk() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(drives.c))
      names.insert(entry.path().filename());
    return names;
  }
  std::set<std::string> Listed() {
    std::set<std::string> names;
    platform::FindData find;
    if (dos.FindFirst("*.*", 0x20, find) != platform::kDosOk) return names;
    do names.insert(find.entry.name);
    while (dos.FindNext(find) == platform::kDosOk);
    return names;
  }
};

// While K deletes a big folder, every file the other program made in the meantime is seen at
// once afterwards: L sends it, and S keeps it as the backup instead of overwriting it.
TEST_F(HostChangesTest, FilesMadeByAnotherProgramDuringKAreSeenAtOnce) {
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kFolderFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      Put(name, "f");
    }
    Listed();  // the folder's names are now kept
    const pid_t writer = StartHostWriter(drives.c, round);
    ASSERT_GT(writer, 0);
    DeleteFiles(context, "F*.*");
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Listed(), OnDisk()) << "round " << round;
    const std::string last = HostName(round, kHostFiles - 1);
    fake.serial.sent.clear();
    SendFile(context, last.c_str());
    EXPECT_EQ(Sent(), last + "\x1A") << "round " << round;
    fake.serial.Arrive("device\x1A");
    ReceiveFile(context, last.c_str());
    EXPECT_EQ(Get(last), "device") << "round " << round;
    EXPECT_EQ(Get(last.substr(0, 5) + ".BAK"), last) << "round " << round;
    DeleteFiles(context, "*.*");
    ASSERT_TRUE(OnDisk().empty()) << "round " << round;
  }
}

}  // namespace
}  // namespace torbel::files
