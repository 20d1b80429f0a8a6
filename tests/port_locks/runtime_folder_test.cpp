// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_locks/runtime_folder.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace torbel::host {
namespace {

namespace fs = std::filesystem;

// Checks the rules a runtime folder must meet, using real folders in a temporary place of each
// test's own. A result carries either a failed system call or a reason in words, and counts as
// true with neither; its text is built from whichever is there. Making a folder ends in the same
// check, so one that already exists gets no easier treatment.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "runtime-folder-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so the pattern holds the real path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }
  // A folder of `mode` under the test's own folder.
  std::string Folder(const char* name, mode_t mode) const {
    const fs::path folder = base_ / name;
    // An existing folder is not an error here, so a table may name the same one twice.
    fs::create_directory(folder);
    // A separate chmod sets the exact mode, because the umask would take bits away from one given
    // at creation.
    chmod(folder.c_str(), mode);
    return folder.string();
  }

  fs::path base_;
};

// Only a real folder of this user that others cannot write is trusted; the policy's refusals
// name what is wrong, and carry no failed call.
TEST_F(RuntimeFolderTest, OnlyAPrivateFolderOfThisUserIsTrusted) {
  std::ofstream(base_ / "file") << "x";
  // The target alone would pass with its mode 0700, so the refusal has to come from the link
  // itself.
  fs::create_directory_symlink(Folder("target", 0700), base_ / "link");
  // clang-format off
  const struct { std::string folder; bool readable; const char* reason; } cases[] = {
      {Folder("private", 0700), false, ""},
      {Folder("private", 0700), true, ""},
      {Folder("service", 0755), true, ""},
      {Folder("service", 0755), false, "has mode 0755, not 0700: others could plant a port in it"},
      {Folder("group", 0775), true, "has mode 0775: others may write in it: others could plant a port in it"},
      {Folder("sticky", 01777), true, "has mode 1777: others may write in it: others could plant a port in it"},
      {(base_ / "file").string(), false, "is not a folder"},
      {(base_ / "link").string(), false, "is not a folder"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // With readable set, others may read and enter but still not write: 0755 passes, 0775 does
    // not. The sticky bit of 01777 does not excuse write access.
    const RuntimeFolderCheck check = CheckRuntimeFolder(c.folder, c.readable);
    EXPECT_FALSE(check.error) << c.folder;
    EXPECT_EQ(check.reason, c.reason) << c.folder << " " << c.readable;
    EXPECT_EQ(static_cast<bool>(check), c.reason[0] == '\0') << c.folder;
    if (!check) {
      EXPECT_EQ(check.Text(c.folder), c.folder + " " + c.reason);
    }
  }
}

TEST_F(RuntimeFolderTest, AMissingFolderNamesTheLstatThatFailed) {
  const std::string folder = (base_ / "missing").string();
  // A failed call leaves the reason empty, and the text then joins folder and strerror with a
  // colon instead of a space.
  const RuntimeFolderCheck check = CheckRuntimeFolder(folder);
  EXPECT_FALSE(check);
  EXPECT_TRUE(check.error.Is("lstat", ENOENT));
  EXPECT_EQ(check.reason, "");
  EXPECT_EQ(check.Text(folder), folder + ": " + std::strerror(ENOENT));
}

TEST_F(RuntimeFolderTest, MakingAFolderMakesItPrivateOrNamesTheMkdirThatFailed) {
  const std::string folder = (base_ / "made").string();
  EXPECT_TRUE(MakeRuntimeFolder(folder));
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  // The mask takes in the setuid, setgid and sticky bits, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(MakeRuntimeFolder(folder));  // there already: checked only

  // The parent is missing too, and mkdir makes one level only, so it fails with ENOENT.
  const std::string below_missing = (base_ / "missing" / "made").string();
  const RuntimeFolderCheck failed = MakeRuntimeFolder(below_missing);
  EXPECT_TRUE(failed.error.Is("mkdir", ENOENT));
  EXPECT_EQ(failed.Text(below_missing),
            "cannot make " + below_missing + ": " + std::strerror(ENOENT));

  // There already but open to others: the check's reason, not mkdir's.
  const std::string open_folder = Folder("open", 0777);
  // Even with readable set, mode 0777 is refused because others may write.
  const RuntimeFolderCheck refused = MakeRuntimeFolder(open_folder, true);
  EXPECT_FALSE(refused.error);
  EXPECT_EQ(
      refused.Text(open_folder),
      open_folder + " has mode 0777: others may write in it: others could plant a port in it");
}

}  // namespace
}  // namespace torbel::host
