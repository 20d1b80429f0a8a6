// SPDX-License-Identifier: GPL-3.0-or-later
// Files that another program makes in a drive folder while the device works in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Another program's changes made while K runs, just before its first delete; K *.TXT in C:\.
struct MoveCase {
  const char* name;
  std::function<void(const fs::path& c)> setup;  // before K
  std::function<void(const fs::path& c)> move;   // before K's first delete
  // How many files K reports it cannot delete, and the host files (from the base folder)
  // afterwards: their content, or "-" for none.
  int refused;
  std::vector<std::pair<std::string, std::string>> after;
};

void Write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string Read(const fs::path& path) {
  if (!fs::exists(path)) return "-";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// clang-format off
const MoveCase kMoveCases[] = {
    {"AFileRenamedOverAFoundNameIsKept",
     [](const fs::path& c) { Write(c / "A.TXT", "a"); Write(c / "B.TXT", "b"); Write(c / "NEW.DAT", "new"); },
     [](const fs::path& c) { fs::rename(c / "NEW.DAT", c / "B.TXT"); },
     1, {{"c/A.TXT", "-"}, {"c/B.TXT", "new"}}},
    {"AFileReplacedUnderAFoundNameIsKept",
     [](const fs::path& c) { Write(c / "A.TXT", "a"); Write(c / "B.TXT", "b"); },
     [](const fs::path& c) { fs::remove(c / "B.TXT"); Write(c / "B.TXT", "rewritten"); },
     1, {{"c/A.TXT", "-"}, {"c/B.TXT", "rewritten"}}},
    {"AnAliasWhoseLongNameNowBelongsToAnotherFileDeletesNeither",
     [](const fs::path& c) { Write(c / "long name one.txt", "one"); Write(c / "long name two.txt", "two"); },
     [](const fs::path& c) {
       fs::rename(c / "long name one.txt", c / "kept.dat");
       fs::rename(c / "long name two.txt", c / "long name one.txt");
     },
     2, {{"c/kept.dat", "one"}, {"c/long name one.txt", "two"}}},
    {"ADriveFolderMovedAwayIsTheOneEmptiedNotTheOneAtItsPath",
     [](const fs::path& c) { Write(c / "A.TXT", "a"); Write(c / "B.TXT", "b"); },
     [](const fs::path& c) {
       fs::rename(c, c.string() + ".old");
       fs::create_directory(c);
       Write(c / "A.TXT", "other a");
       Write(c / "B.TXT", "other b");
     },
     0, {{"c.old/A.TXT", "-"}, {"c.old/B.TXT", "-"}, {"c/A.TXT", "other a"}, {"c/B.TXT", "other b"}}},
};
// clang-format on

// K deletes the files its search found, each only while its name still leads to it: never a
// file that another program has put under a found name, in the folder it searched.
TEST_F(HostChangesTest, KDeletesOnlyTheFilesItFoundWhileAnotherProgramMovesNames) {
  for (const MoveCase& c : kMoveCases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {drives.c, fs::path(drives.c.string() + ".old")}) {
      fs::remove_all(folder);
    }
    fs::create_directory(drives.c);
    c.setup(drives.c);
    Listed();  // the folder's names are now kept, as after an earlier command
    bool moved = false;
    dos.Between([&](torbel::testing::DosCall call) {
      if (call != torbel::testing::DosCall::kDeleteFile || moved) return;
      moved = true;
      c.move(drives.c);
    });
    fake.console.output.clear();
    DeleteFiles(context, "*.TXT");
    dos.Between(nullptr);
    EXPECT_TRUE(moved);
    int refused = 0;
    for (size_t at = 0; (at = Console().find("Error: Cannot delete ", at)) != std::string::npos;
         ++at) {
      ++refused;
    }
    EXPECT_EQ(refused, c.refused) << Console();
    for (const auto& [path, content] : c.after)
      EXPECT_EQ(Read(drives.base / path), content) << path;
  }
}

}  // namespace
}  // namespace torbel::files
