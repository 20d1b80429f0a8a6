// SPDX-License-Identifier: GPL-3.0-or-later
// Working files: built beside their target, seen by no search, unique to their maker, and put
// in place of the target only by Replace.
#include "host/dos/working_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/host/dos/dos_fixture.h"

namespace torbel::testing {
namespace {

constexpr uint8_t kEveryEntry = platform::kAttrHidden | platform::kAttrSystem |
                                platform::kAttrDirectory | platform::kAttrReadOnly |
                                platform::kAttrArchive;

// A child process, killed (SIGKILL) by Kill or at the latest when this ends.
struct ChildServer {
  pid_t pid = -1;
  ~ChildServer() { Kill(); }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

class WorkingFiles : public DosTest {
 protected:
  std::unique_ptr<platform::WorkingFile> Start(const std::string& target) {
    int error = -1;
    auto file = Dos().CreateWorkingFile(target, error);
    EXPECT_NE(file, nullptr) << target << " error " << error;
    return file;
  }
  static void Put(platform::File& file, const std::string& data) {
    ASSERT_EQ(file.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              static_cast<long>(data.size()));
  }
  // A child server that receives each target, with its data written, until it is killed
  // (SIGKILL): then nothing of it can run its clean-up. Its process id; -1 when it failed.
  pid_t ReceiveInChild(const std::vector<std::string>& targets) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t server = fork();
    if (server == 0) {
      std::unique_ptr<host::dos::LinuxDos> dos = MakeDos();
      std::vector<std::unique_ptr<platform::WorkingFile>> files;
      for (const std::string& target : targets) {
        int error = 0;
        files.push_back(dos->CreateWorkingFile(target, error));
        platform::WorkingFile* file = files.back().get();
        if (file == nullptr || file->Write(reinterpret_cast<const uint8_t*>("part"), 4) != 4 ||
            !file->Flush()) {
          _exit(1);
        }
      }
      if (write(ready[1], "y", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char done = 0;
    const bool started = server > 0 && read(ready[0], &done, 1) == 1;
    close(ready[0]);
    if (started) return server;
    if (server > 0) waitpid(server, nullptr, 0);
    return -1;
  }
  // The host names in the drive folder, hidden ones included.
  std::vector<std::string> HostNames() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.path().c_str());
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(WorkingFiles, ANewTargetIsMadeEmptyAndTheDataTakeItsPlaceOnlyAtReplace) {
  // Names an older receiver used for its fixed working file are ordinary names here.
  MakeHostFolder(folder_ / "TORBELYR.$$$");
  WriteHostFile(folder_ / "TORBELYR.$$1", "a user's file");
  auto file = Start("NEW.TXT");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->CreatedTarget());
  Put(*file, "received data");
  EXPECT_TRUE(file->Flush());
  EXPECT_EQ(ReadHostFile(folder_ / "NEW.TXT"), "");
  EXPECT_EQ(FindNames(Dos(), "*.*", kEveryEntry),
            (std::vector<std::string>{"NEW.TXT", "TORBELYR.$$$", "TORBELYR.$$1"}));
  EXPECT_EQ(file->Replace(), platform::kDosOk);
  EXPECT_EQ(ReadHostFile(folder_ / "NEW.TXT"), "received data");
  EXPECT_EQ(ReadHostFile(folder_ / "TORBELYR.$$1"), "a user's file");
  EXPECT_EQ(HostNames(), (std::vector<std::string>{"NEW.TXT", "TORBELYR.$$$", "TORBELYR.$$1"}));
}

TEST_F(WorkingFiles, AnExistingTargetStaysAsItWasUntilReplace) {
  WriteHostFile(folder_ / "OLD.TXT", "old");
  auto file = Start("OLD.TXT");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->CreatedTarget());
  Put(*file, "new content");
  ASSERT_TRUE(file->SetLength(3));
  EXPECT_TRUE(file->Flush());
  EXPECT_EQ(ReadHostFile(folder_ / "OLD.TXT"), "old");
  EXPECT_EQ(file->Replace(), platform::kDosOk);
  EXPECT_EQ(ReadHostFile(folder_ / "OLD.TXT"), "new");
  EXPECT_EQ(HostNames(), std::vector<std::string>{"OLD.TXT"});
}

// The received file takes the permission bits of the file it replaces (never its set-id bits),
// and its owner and group where this process may set them (as root here).
TEST_F(WorkingFiles, AReplacedFileKeepsTheModeAndOwnerOfTheFileItReplaces) {
  WriteHostFile(folder_ / "DIARY.TXT", "private");
  ASSERT_EQ(chmod((folder_ / "DIARY.TXT").c_str(), 04640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((folder_ / "DIARY.TXT").c_str(), 4321, 4322), 0);
  }
  auto file = Start("DIARY.TXT");
  ASSERT_NE(file, nullptr);
  Put(*file, "new entries");
  ASSERT_EQ(file->Replace(), platform::kDosOk);
  struct stat st {};
  ASSERT_EQ(stat((folder_ / "DIARY.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(ReadHostFile(folder_ / "DIARY.TXT"), "new entries");
}

TEST_F(WorkingFiles, EndingWithoutReplaceLeavesTheOldFileAndRemovesAMadeTarget) {
  WriteHostFile(folder_ / "OLD.TXT", "old");
  {
    auto kept = Start("OLD.TXT");
    auto made = Start("MADE.TXT");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(made, nullptr);
    Put(*kept, "partial");
    Put(*made, "partial");
    EXPECT_TRUE(kept->Close());
    EXPECT_EQ(kept->Replace(), platform::kDosInvalidFunction) << "a closed file stays closed";
  }  // `made` ends by its destructor
  EXPECT_EQ(ReadHostFile(folder_ / "OLD.TXT"), "old");
  EXPECT_EQ(HostNames(), std::vector<std::string>{"OLD.TXT"});
}

TEST_F(WorkingFiles, TwoForOneTargetAreSeparateAndTheEmptyTargetIsRemovedOnlyWhileItIsEmpty) {
  auto first = Start("SAME.TXT");
  auto second = Start("SAME.TXT");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->CreatedTarget());
  EXPECT_FALSE(second->CreatedTarget()) << "the first one's empty target exists";
  Put(*first, "first");
  Put(*second, "second");
  EXPECT_EQ(second->Replace(), platform::kDosOk);
  EXPECT_TRUE(first->Close());
  EXPECT_EQ(ReadHostFile(folder_ / "SAME.TXT"), "second");
  EXPECT_EQ(HostNames(), std::vector<std::string>{"SAME.TXT"});
}

TEST_F(WorkingFiles, AFileTheHostMadeSinceTheFolderWasReadIsAnExistingTarget) {
  EXPECT_TRUE(FindNames(Dos(), "*.*", kEveryEntry).empty());
  WriteHostFile(folder_ / "LATE.TXT", "the host's");
  auto file = Start("LATE.TXT");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->CreatedTarget());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ReadHostFile(folder_ / "LATE.TXT"), "the host's");
}

TEST(MakeWorkingFd, AFolderThatCannotTakeOneNamesTheOpenThatFailed) {
  for (const bool nameless : {true, false}) {
    std::string hidden = "left over";
    const host::dos::SysResult<host::dos::Fd> made = host::dos::MakeWorkingFd(-1, hidden, nameless);
    EXPECT_FALSE(made.value.valid()) << nameless;
    EXPECT_TRUE(made.error.Is("openat", EBADF)) << nameless << ": " << made.error.error;
    EXPECT_EQ(hidden, "") << nameless;
  }
}

TEST_F(WorkingFiles, AHiddenNameWhereThereIsNoTmpfileIsSeenByNoSearch) {
  Dos();
  host::dos::WorkingPlace place;
  place.directory = host::dos::Fd(open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY));
  place.target = "HID.TXT";
  std::string hidden;
  host::dos::Fd fd = host::dos::MakeWorkingFd(place.directory.get(), hidden, false).value;
  ASSERT_TRUE(fd.valid());
  EXPECT_TRUE(host::dos::IsWorkingName(hidden)) << hidden;
  EXPECT_TRUE(HostExists(folder_ / hidden));
  EXPECT_TRUE(FindNames(Dos(), "*.*", kEveryEntry).empty());
  int error = 0;
  EXPECT_EQ(Dos().OpenFile(hidden, platform::OpenMode::kRead, error), nullptr);
  auto reporter = std::make_shared<host::dos::CriticalReporter>();
  host::dos::LinuxWorkingFile file(std::move(fd), std::move(place), hidden, reporter);
  Put(file, "hidden");
  EXPECT_EQ(file.Replace(), platform::kDosOk);
  EXPECT_EQ(HostNames(), std::vector<std::string>{"HID.TXT"});
  EXPECT_EQ(ReadHostFile(folder_ / "HID.TXT"), "hidden");
}

std::string WorkingName(pid_t pid, int n) {
  return ".torbel-working-" + std::to_string(pid) + "-" + std::to_string(n) + "-123456789";
}

// Hidden working files that killed servers left (where there was no O_TMPFILE) are removed at
// start-up and before X, so an "empty" folder can be removed; those of a live server, and those
// a descriptor still holds in use (a server whose process id this one cannot see), stay.
TEST_F(WorkingFiles, WorkingFilesOfKilledServersAreRemovedAtStartUpAndBeforeX) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const pid_t alive = fork();
  if (alive == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(alive, 0);
  MakeHostFolder(folder_ / "SUB");
  MakeHostFolder(folder_ / "LIVE");
  for (const std::string& name : {WorkingName(gone, 0), WorkingName(gone, 1), WorkingName(alive, 0),
                                  "SUB/" + WorkingName(gone, 2), "LIVE/" + WorkingName(alive, 1)}) {
    WriteHostFile(folder_ / name, "data");
  }
  host::dos::Fd held(open((folder_ / WorkingName(gone, 1)).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  Dos();
  EXPECT_FALSE(HostExists(folder_ / WorkingName(gone, 0)));
  EXPECT_TRUE(HostExists(folder_ / WorkingName(gone, 1))) << "held in use";
  EXPECT_TRUE(HostExists(folder_ / WorkingName(alive, 0))) << "its server runs";
  EXPECT_EQ(Dos().RemoveDirectory("SUB"), platform::kDosOk);
  EXPECT_FALSE(HostExists(folder_ / "SUB"));
  EXPECT_NE(Dos().RemoveDirectory("LIVE"), platform::kDosOk);
  EXPECT_TRUE(HostExists(folder_ / "LIVE/" + WorkingName(alive, 1)));
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);
}

// The empty file that reserves a new target's name while it is received shares its inode with
// a hidden working name of its server. When the server was killed, the next start (root and
// current directory) or the next receive into the folder removes both while the target is
// still that empty file; a file the user wrote into since, or an empty file of the user's, stay.
TEST_F(WorkingFiles, TheEmptyTargetOfAKilledReceiveIsRemovedAtTheNextStartOrReceive) {
  MakeHostFolder(folder_ / "SUB");
  WriteHostFile(folder_ / "EMPTY.TXT", "");
  WriteHostFile(folder_ / "SUB/EMPTY.TXT", "");
  ChildServer alive{ReceiveInChild({"LIVE.TXT"})};
  ASSERT_GT(alive.pid, 0);
  ChildServer killed{ReceiveInChild({"NEW.TXT", "WRITTEN.TXT", "SUB\\NEW.TXT"})};
  ASSERT_GT(killed.pid, 0);
  killed.Kill();
  ASSERT_TRUE(HostExists(folder_ / "NEW.TXT"));
  ASSERT_EQ(ReadHostFile(folder_ / "WRITTEN.TXT"), "");
  WriteHostFile(folder_ / "WRITTEN.TXT", "the user's since");
  Dos();
  EXPECT_TRUE(HostExists(folder_ / "LIVE.TXT")) << "its server runs";
  alive.Kill();
  EXPECT_TRUE(HostExists(folder_ / "LIVE.TXT"));
  MakeDos();
  EXPECT_EQ(HostNames(), (std::vector<std::string>{"EMPTY.TXT", "SUB", "WRITTEN.TXT"}));
  EXPECT_EQ(ReadHostFile(folder_ / "WRITTEN.TXT"), "the user's since");
  EXPECT_TRUE(HostExists(folder_ / "SUB/NEW.TXT")) << "only the start's folders are cleaned";
  auto file = Start("SUB\\OTHER.TXT");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(HostExists(folder_ / "SUB/NEW.TXT"));
  EXPECT_TRUE(HostExists(folder_ / "SUB/EMPTY.TXT"));
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(FindNames(Dos(), "SUB\\*.*", kEveryEntry),
            (std::vector<std::string>{".", "..", "EMPTY.TXT"}));
}

// The in-use mark is a lock on the folder, seen through any other descriptor of it without the
// file being opened, and it ends with the process that holds it, however that ends.
TEST_F(WorkingFiles, AnInUseMarkIsSeenInTheFolderAndEndsWithItsProcess) {
  WriteHostFile(folder_ / "A.TXT", "a");
  WriteHostFile(folder_ / "B.TXT", "b");
  struct stat a {
  }, b{};
  ASSERT_EQ(stat((folder_ / "A.TXT").c_str(), &a), 0);
  ASSERT_EQ(stat((folder_ / "B.TXT").c_str(), &b), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    host::dos::Fd folder(open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY));
    host::dos::Fd file(open((folder_ / "A.TXT").c_str(), O_RDONLY));
    host::dos::Fd mark = host::dos::MarkInUse(file.get(), folder.get());
    flock(file.get(), LOCK_UN);  // the folder's lock alone is to be seen
    const char done = mark.valid() ? 'y' : 'n';
    if (write(ready[1], &done, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(done, 'y');
  host::dos::Fd folder(open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(host::dos::IsInUse(folder.get(), "A.TXT", a.st_ino));
  EXPECT_TRUE(host::dos::IsInUse(folder.get(), "A.TXT"));
  EXPECT_FALSE(host::dos::IsInUse(folder.get(), "B.TXT", b.st_ino));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_FALSE(host::dos::IsInUse(folder.get(), "A.TXT", a.st_ino));
  EXPECT_EQ(Dos().DeleteFile("A.TXT"), platform::kDosOk);
}

TEST_F(WorkingFiles, AWriteProtectedDriveRaisesTheCriticalErrorAndMakesNothing) {
  Map('C', folder_.path() + ":ro");
  int error = platform::kDosOk;
  EXPECT_EQ(Dos().CreateWorkingFile("NEW.TXT", error), nullptr);
  EXPECT_NE(error, platform::kDosOk);
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(handler_.calls[0].second, platform::kCriticalWriteProtected);
  EXPECT_TRUE(HostNames().empty());
}

// Names and places that cannot be made or replaced: refused at once, nothing changed.
struct Refused {
  const char* what;
  std::string target;
};

class RefusedTargets : public WorkingFiles, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedTargets, AreRefusedAndLeaveTheFolderAsItWas) {
  MakeHostFolder(folder_ / "SUB");
  WriteHostFile(folder_ / "RO.TXT", "read-only");
  chmod((folder_ / "RO.TXT").c_str(), 0444);
  ASSERT_EQ(symlink("NOWHERE", (folder_ / "LINK.TXT").c_str()), 0);
  const std::vector<std::string> before = HostNames();
  int error = platform::kDosOk;
  EXPECT_EQ(Dos().CreateWorkingFile(GetParam().target, error), nullptr);
  EXPECT_NE(error, platform::kDosOk);
  EXPECT_EQ(HostNames(), before);
  EXPECT_EQ(ReadHostFile(folder_ / "RO.TXT"), "read-only");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTargets,
    ::testing::Values(Refused{"long_name", "VERYLONGNAME.TXT"}, Refused{"two_dots", "A.B.C"},
                      Refused{"high_bytes", "\xE9T\xE9.TXT"}, Refused{"dot", "."},
                      Refused{"directory", "SUB"}, Refused{"missing_folder", "NOSUCH\\X.TXT"},
                      Refused{"dangling_link", "LINK.TXT"}, Refused{"read_only", "RO.TXT"},
                      Refused{"wildcard", "A*.TXT"}, Refused{"device", "CON.TXT"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace torbel::testing
