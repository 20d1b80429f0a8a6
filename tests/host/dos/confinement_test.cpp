// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "host/dos/host_fs.h"
#include "tests/host/dos/dos_fixture.h"

namespace torbel::testing {
namespace {

// The drive is folder_/drive; folder_/outside holds what no request may reach.
class Confinement : public DosTest {
 protected:
  // Builds each escape twice, by an absolute and by a relative target, since the two are resolved
  // from different starting points. A relative target counts from the folder that holds the link,
  // so "../outside" in drive leads to folder_/outside. GOOD and GOOD.TXT stay inside and must keep
  // working. Map comes last, when the tree is complete.
  void SetUp() override {
    MakeHostFolder(folder_ / "drive");
    MakeHostFolder(folder_ / "drive/inner");
    MakeHostFolder(folder_ / "outside");
    WriteHostFile(folder_ / "outside/SECRET.TXT", "secret");
    WriteHostFile(folder_ / "drive/inner/OK.TXT", "ok");
    Link(folder_ / "outside", "drive/ABSDIR");
    Link("../outside", "drive/RELDIR");
    Link(folder_ / "outside/SECRET.TXT", "drive/ABS.TXT");
    Link("../outside/SECRET.TXT", "drive/REL.TXT");
    Link("inner", "drive/GOOD");
    Link("inner/OK.TXT", "drive/GOOD.TXT");
    Link("../outside/NEW.TXT", "drive/DANGLE.TXT");
    Map('C', folder_ / "drive");
  }
  // symlink stores the target text without looking it up, which is why DANGLE.TXT can point at a
  // file that doesn't exist. A failed assertion leaves this helper only, not SetUp.
  void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(symlink(target.c_str(), (folder_ / at).c_str()), 0) << at;
  }
  // NEW.TXT would appear if a create followed DANGLE.TXT, and X if a rename or MakeDirectory got
  // through a folder link or a climb.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadHostFile(folder_ / "outside/SECRET.TXT"), "secret");
    EXPECT_FALSE(HostExists(folder_ / "outside/NEW.TXT"));
    EXPECT_FALSE(HostExists(folder_ / "outside/X"));
  }
};

// The paths cover links to a file, links to a folder in the middle of a path, climbs from the
// current directory and from the root, and a link whose target is absent.
const char* const kEscapes[] = {"ABS.TXT",
                                "REL.TXT",
                                "ABSDIR\\SECRET.TXT",
                                "RELDIR\\SECRET.TXT",
                                "..\\OUTSIDE\\SECRET.TXT",
                                "\\..\\OUTSIDE\\SECRET.TXT",
                                "DANGLE.TXT"};

TEST_F(Confinement, ReadWriteAndCreateThroughEscapesFail) {
  auto& dos = Dos();
  for (const char* path : kEscapes) {
    int error = 0;
    EXPECT_EQ(dos.OpenFile(path, platform::OpenMode::kRead, error), nullptr) << path;
    EXPECT_NE(error, platform::kDosOk) << path;
    EXPECT_EQ(dos.OpenFile(path, platform::OpenMode::kReadWrite, error), nullptr) << path;
    // A plain O_CREAT open follows a link without a target and creates that target. For DANGLE.TXT
    // this would be outside/NEW.TXT, so a refused result alone isn't enough and the folder is
    // checked after the loop.
    EXPECT_EQ(dos.CreateNewFile(path, 0, error), nullptr) << path;
    EXPECT_EQ(dos.CreateWorkingFile(path, error), nullptr) << path;
    EXPECT_FALSE(dos.FileExists(path)) << path;
  }
  ExpectOutsideUntouched();
}

TEST_F(Confinement, DeleteRenameAndDirectoriesThroughEscapesFail) {
  auto& dos = Dos();
  for (const char* path : kEscapes) {
    EXPECT_NE(dos.DeleteFile(path), platform::kDosOk) << path;
    // The new name lies inside the drive, so the refusal has to come from the source path. The two
    // renames after the loop turn this round: a good source and a target that leads out.
    EXPECT_NE(dos.RenameFile(path, "MOVED.TXT"), platform::kDosOk) << path;
  }
  EXPECT_NE(dos.RenameFile("INNER\\OK.TXT", "ABSDIR\\X"), platform::kDosOk);
  EXPECT_NE(dos.RenameFile("INNER\\OK.TXT", "..\\OUTSIDE\\X"), platform::kDosOk);
  // The last path goes through a link and then climbs twice, so it must fail whether ".." is
  // resolved by text or by folder.
  for (const char* dir : {"ABSDIR", "RELDIR", "..", "\\..", "ABSDIR\\..\\.."}) {
    EXPECT_NE(dos.ChangeDirectory(dir), platform::kDosOk) << dir;
    EXPECT_NE(dos.MakeDirectory(std::string(dir) + "\\X"), platform::kDosOk) << dir;
    EXPECT_NE(dos.RemoveDirectory(dir), platform::kDosOk) << dir;
  }
  std::string path;
  EXPECT_EQ(dos.GetCurrentDirectory(0, path), platform::kDosOk);
  // An empty path is the root: none of the refused ChangeDirectory calls moved the current
  // directory.
  EXPECT_EQ(path, "");
  EXPECT_FALSE(HostExists(folder_ / "drive/MOVED.TXT"));
  // The link itself is still there, so DeleteFile neither followed it nor removed it.
  EXPECT_TRUE(HostExists(folder_ / "drive/ABS.TXT"));
  ExpectOutsideUntouched();
  EXPECT_TRUE(HostExists(folder_ / "outside"));
}

TEST_F(Confinement, ListingsShowNothingOutside) {
  auto& dos = Dos();
  // 0x16 adds hidden (0x02), system (0x04) and directory (0x10) entries to the search, so an
  // escaping link can't be missing merely because of its attributes.
  std::vector<std::string> names = FindNames(dos, "*.*", 0x16);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GOOD", "GOOD.TXT", "INNER"}));
  platform::FindData find;
  EXPECT_NE(dos.FindFirst("ABSDIR\\*.*", 0x16, find), platform::kDosOk);
  EXPECT_NE(dos.FindFirst("RELDIR\\*.*", 0x16, find), platform::kDosOk);
  EXPECT_NE(dos.FindFirst("..\\*.*", 0x16, find), platform::kDosOk);
}

TEST_F(Confinement, LinksThatStayInsideTheDriveWork) {
  auto& dos = Dos();
  int error = 0;
  auto file = dos.OpenFile("GOOD.TXT", platform::OpenMode::kRead, error);
  ASSERT_NE(file, nullptr);
  // Once the current directory is the linked folder, OK.TXT is found by its bare name, and the
  // listing has the "." and ".." that the root listing lacks.
  EXPECT_EQ(dos.ChangeDirectory("GOOD"), platform::kDosOk);
  EXPECT_TRUE(dos.FileExists("OK.TXT"));
  EXPECT_EQ(FindNames(dos, "*.*", 0x10), (std::vector<std::string>{".", "..", "OK.TXT"}));
}

// An entry without details says why, by the call that refused it.
TEST_F(Confinement, EntriesWithoutDetailsNameTheFailure) {
  // A FIFO is neither a regular file nor a folder. It lies inside the drive, so the lookup
  // succeeds and the refusal comes at the later step that examines the entry.
  ASSERT_EQ(mkfifo((folder_ / "drive/PIPE").c_str(), 0600), 0);
  const host::dos::Fd root(open((folder_ / "drive").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(root.valid());
  host::dos::AttributeMemory memory;
  // clang-format off
  const struct { const char* name; const char* call; int error; } cases[] = {
      {"MISSING.TXT", "statx", ENOENT},
      {"PIPE", "statx", EACCES},          // no file of the drive
      {"ABS.TXT", "openat2", ELOOP},      // leads out of the drive
      {"DANGLE.TXT", "openat2", ELOOP},
      {"GOOD.TXT", nullptr, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    host::dos::EntryDetails details;
    const host::dos::SysError failure =
        host::dos::ReadDetails(root.get(), root.get(), "", c.name, memory, details);
    if (c.call == nullptr) {
      EXPECT_FALSE(failure) << c.name << ": " << failure.call;
    } else {
      // A kernel without statx has the entry looked at by fstatat.
      const bool stat_step = std::string_view(c.call) == "statx";
      // Only the rows that expect statx may report fstatat instead; an openat2 row has to match
      // exactly.
      EXPECT_TRUE(failure.Is(c.call, c.error) || (stat_step && failure.Is("fstatat", c.error)))
          << c.name << ": " << (failure.call ? failure.call : "-") << " " << failure.error;
    }
  }
}

// Opening by components refuses even links that stay inside the folder, and refuses ".." although
// a/../a/f would end inside it. A link in the middle gives ENOTDIR and a link at the end gives
// ELOOP, so the error tells where the link stood.
TEST(BeneathByComponents, NoSymbolicLinkIsFollowed) {
  TempFolder folder;
  MakeHostFolder(folder / "a");
  WriteHostFile(folder / "a/f", "f");
  ASSERT_EQ(symlink("a", (folder / "link").c_str()), 0);
  ASSERT_EQ(symlink("f", (folder / "a/flink").c_str()), 0);
  host::dos::Fd root(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(root.valid());
  // clang-format off
  const struct { const char* path; int error; } cases[] = {
      {"a/f", 0},
      {"link/f", ENOTDIR},   // the folder component is a link
      {"a/flink", ELOOP},    // the last component is a link
      {"a/../a/f", EXDEV},   // climbs
  };
  // clang-format on
  for (const auto& c : cases) {
    const host::dos::SysResult<host::dos::Fd> opened =
        host::dos::OpenBeneathByComponents(root.get(), c.path, O_RDONLY);
    EXPECT_EQ(opened.value.valid(), c.error == 0) << c.path;
    if (c.error != 0) {
      EXPECT_TRUE(opened.error.Is("openat", c.error))
          << c.path << ": " << (opened.error.call ? opened.error.call : "-") << " "
          << opened.error.error;
    }
  }
  const host::dos::SysResult<host::dos::Fd> climbing =
      host::dos::OpenBeneath(root.get(), "../x", O_RDONLY);
  EXPECT_FALSE(climbing.value.valid());
  EXPECT_EQ(climbing.error.error, EXDEV);
  // OpenBeneath accepts link/f, which the walk by components refused with ENOTDIR: it follows a
  // link as long as the target stays beneath the root.
  EXPECT_TRUE(host::dos::OpenBeneath(root.get(), "link/f", O_RDONLY).value.valid());
}

}  // namespace
}  // namespace torbel::testing
