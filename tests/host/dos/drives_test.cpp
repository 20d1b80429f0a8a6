// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/drives.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tests/host/dos/dos_fixture.h"
#include "tests/host/without_file_privileges.h"

namespace torbel::testing {
namespace {

// Checks how settings become drives and how the layer behaves when a drive is unmapped, missing,
// unreadable, swapped or read-only. The DriveSetup cases pass a lookup function straight to
// ReadDriveSetup; those on the fixture use real folders and go through Dos(), with the recording
// handler showing which requests raised a critical error. Drives are mapped before the first Dos()
// call, because that call builds the layer and adds a default C: when nothing is set.
class Drives : public DosTest {};

TEST(DriveSetup, WithoutSettingsCIsTheStartFolder) {
  const host::dos::DriveSetup setup =
      host::dos::ReadDriveSetup([](const char*) -> const char* { return nullptr; }, "/srv/start");
  EXPECT_EQ(setup.current, 2);
  EXPECT_TRUE(setup.drives[2].mapped);
  EXPECT_EQ(setup.drives[2].folder, "/srv/start");
  EXPECT_FALSE(setup.drives[2].read_only);
  // Drives count from 0 for A:, so index 2 is C: and must be the one mapped letter out of 26.
  for (size_t i = 0; i < 26; ++i) EXPECT_EQ(setup.drives[i].mapped, i == 2) << i;
}

TEST(DriveSetup, SettingsMapLettersAndTheLowestStartsWithoutC) {
  const host::dos::DriveSetup setup = host::dos::ReadDriveSetup(
      [](const char* name) -> const char* {
        const std::string key = name;
        if (key == "TORBEL_DRIVE_F") return "/srv/f:ro";
        if (key == "TORBEL_DRIVE_D") return "disk";
        // An empty setting leaves its letter unmapped, as an absent one does.
        if (key == "TORBEL_DRIVE_E") return "";
        return nullptr;
      },
      "/home/u");
  // D: and F: are mapped and C: is not, so the lower of the two, index 3, becomes current. The
  // relative "disk" is joined to the start folder, and ":ro" is cut from the path and kept as a
  // flag.
  EXPECT_EQ(setup.current, 3);
  EXPECT_EQ(setup.drives[3].folder, "/home/u/disk");
  EXPECT_FALSE(setup.drives[3].read_only);
  EXPECT_EQ(setup.drives[5].folder, "/srv/f");
  EXPECT_TRUE(setup.drives[5].read_only);
  EXPECT_FALSE(setup.drives[4].mapped);
  EXPECT_FALSE(setup.drives[2].mapped);
}

// The first two rows show that the start folder stands in for C: only when no letter is set: with
// D: alone, no C: line appears.
TEST(DriveSetup, TheMapNamesEachDriveItsFolderAndReadOnly) {
  // clang-format off
  const struct { const char* c; const char* d; const char* map; } cases[] = {
      {nullptr, nullptr, "Drive C: /home/u\n"},
      {nullptr, "/srv/manuals:ro", "Drive D: /srv/manuals:ro\n"},
      {"shared", "/srv/manuals:ro", "Drive C: /home/u/shared\nDrive D: /srv/manuals:ro\n"},
      {"/srv/c:ro", "d", "Drive C: /srv/c:ro\nDrive D: /home/u/d\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    const host::dos::DriveSetup setup = host::dos::ReadDriveSetup(
        [&](const char* name) -> const char* {
          const std::string key = name;
          if (key == "TORBEL_DRIVE_C") return c.c;
          if (key == "TORBEL_DRIVE_D") return c.d;
          return nullptr;
        },
        "/home/u");
    EXPECT_EQ(host::dos::DriveMap(setup), c.map);
  }
}

// C: names a real folder and gives no warning. A missing path and a plain file are treated alike,
// and the warnings come in letter order.
TEST_F(Drives, EachSettingThatNamesNoFolderGivesOneWarning) {
  MakeHostFolder(folder_ / "c");
  WriteHostFile(folder_ / "plain", "not a folder");
  const std::string c = folder_ / "c";
  const std::string plain = folder_ / "plain";
  const std::string gone = folder_ / "gone";
  const host::dos::DriveSetup setup = host::dos::ReadDriveSetup(
      [&](const char* name) -> const char* {
        const std::string key = name;
        if (key == "TORBEL_DRIVE_C") return c.c_str();
        if (key == "TORBEL_DRIVE_E") return gone.c_str();
        if (key == "TORBEL_DRIVE_P") return plain.c_str();
        return nullptr;
      },
      "/");
  EXPECT_EQ(
      host::dos::DriveWarnings(setup),
      (std::vector<std::string>{
          "Warning: TORBEL_DRIVE_E names no folder (" + gone + "); drive E: is not ready\n",
          "Warning: TORBEL_DRIVE_P names no folder (" + plain + "); drive P: is not ready\n"}));
}

// Two numberings meet here: GetCurrentDrive and SelectDrive count from 0 for A:, while
// GetCurrentDirectory takes 0 for the current drive and 1 for A:. So D: is 3 for the former and 4
// for the latter.
TEST_F(Drives, EachDriveKeepsItsOwnCurrentDirectory) {
  MakeHostFolder(folder_ / "c");
  MakeHostFolder(folder_ / "c/notes");
  MakeHostFolder(folder_ / "d");
  MakeHostFolder(folder_ / "d/work");
  Map('C', folder_ / "c");
  Map('D', folder_ / "d");
  auto& dos = Dos();
  EXPECT_EQ(dos.GetCurrentDrive(), 2);
  EXPECT_EQ(dos.ChangeDirectory("NOTES"), platform::kDosOk);
  EXPECT_EQ(dos.ChangeDirectory("D:\\WORK"), platform::kDosOk);
  // Changing the directory on D: must not make D: current.
  EXPECT_EQ(dos.GetCurrentDrive(), 2);
  std::string path;
  EXPECT_EQ(dos.GetCurrentDirectory(0, path), platform::kDosOk);
  EXPECT_EQ(path, "NOTES");
  EXPECT_EQ(dos.GetCurrentDirectory(4, path), platform::kDosOk);
  EXPECT_EQ(path, "WORK");
  dos.SelectDrive(3);
  EXPECT_EQ(dos.GetCurrentDrive(), 3);
  EXPECT_EQ(dos.GetCurrentDirectory(0, path), platform::kDosOk);
  EXPECT_EQ(path, "WORK");
  // D: is current by now, so ".." moves D: up and leaves C: in NOTES.
  EXPECT_EQ(dos.ChangeDirectory(".."), platform::kDosOk);
  EXPECT_EQ(dos.GetCurrentDirectory(3, path), platform::kDosOk);
  EXPECT_EQ(path, "NOTES");
}

// Q: is 16 counted from 0 and 17 counted from 1; 200 lies beyond the alphabet. An unmapped letter
// gives plain error codes and does not reach the critical-error handler, unlike a mapped drive
// whose folder is missing.
TEST_F(Drives, SelectingAnUnmappedLetterKeepsTheCurrentDrive) {
  auto& dos = Dos();
  dos.SelectDrive(16);
  EXPECT_EQ(dos.GetCurrentDrive(), 2);
  dos.SelectDrive(200);
  EXPECT_EQ(dos.GetCurrentDrive(), 2);
  std::string path;
  EXPECT_EQ(dos.GetCurrentDirectory(17, path), platform::kDosInvalidDrive);
  EXPECT_EQ(dos.ChangeDirectory("Q:\\"), platform::kDosPathNotFound);
  EXPECT_TRUE(handler_.calls.empty());
}

TEST_F(Drives, StartingInsideAMappedFolderStartsThereOnThatDrive) {
  MakeHostFolder(folder_ / "notes");
  MakeHostFolder(folder_ / "notes/Long Folder");
  auto& dos = Dos(folder_ / "notes/Long Folder");
  std::string path;
  EXPECT_EQ(dos.GetCurrentDirectory(0, path), platform::kDosOk);
  // Only the start of the alias is checked, so the characters after the tilde may vary.
  EXPECT_TRUE(path.starts_with("NOTES\\LONGFO~")) << path;
  WriteHostFile(folder_ / "notes/Long Folder/a.txt", "a");
  EXPECT_TRUE(dos.FileExists("A.TXT"));
}

TEST_F(Drives, AMissingDriveFolderIsADriveThatIsNotReady) {
  Map('C', folder_.path());
  Map('E', folder_ / "gone");
  auto& dos = Dos();
  EXPECT_NE(dos.ChangeDirectory("E:\\"), platform::kDosOk);
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(handler_.calls[0].first & 0x8000, 0);
  EXPECT_EQ(handler_.calls[0].second, platform::kCriticalNotReady);
  platform::FindData find;
  // The handler's answer decides the result: its default kFail comes back as kDosFail, and
  // kAccessDenied below as kDosAccessDenied.
  EXPECT_EQ(dos.FindFirst("E:*.*", 0x20, find), platform::kDosFail);
  handler_.answer = platform::CriticalAnswer::kAccessDenied;
  int error = 0;
  EXPECT_EQ(dos.OpenFile("E:X.TXT", platform::OpenMode::kRead, error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  // Each of the three requests asked the handler again; a failure is not remembered.
  EXPECT_EQ(handler_.calls.size(), 3u);
  // Once the folder exists the same layer finds the drive ready, with no need to build a new one.
  MakeHostFolder(folder_ / "gone");
  EXPECT_EQ(dos.ChangeDirectory("E:\\"), platform::kDosOk);
}

TEST_F(Drives, ADriveFolderThatIsNoFolderIsNotReady) {
  WriteHostFile(folder_ / "plain", "not a folder");
  Map('C', folder_.path());
  Map('P', folder_ / "plain");
  auto& dos = Dos();
  platform::FindData find;
  EXPECT_EQ(dos.FindFirst("P:*.*", 0x20, find), platform::kDosFail);
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(handler_.calls[0].second, platform::kCriticalNotReady);
}

TEST_F(Drives, AnUnreadableDriveFolderIsNotReady) {
  MakeHostFolder(folder_ / "locked");
  Map('C', folder_.path());
  Map('L', folder_ / "locked");
  ASSERT_EQ(chmod((folder_ / "locked").c_str(), 0), 0);
  // Mode 0 does not keep root out, so the request runs through RunWithoutFilePrivileges. The layer
  // is also first built in there.
  RunWithoutFilePrivileges([&] {
    auto& dos = Dos();
    platform::FindData find;
    EXPECT_EQ(dos.FindFirst("L:*.*", 0x20, find), platform::kDosFail);
    ASSERT_EQ(handler_.calls.size(), 1u);
    EXPECT_EQ(handler_.calls[0].second, platform::kCriticalNotReady);
  });
  // The mode is put back because TempFolder's destructor adds permissions only to the top folder,
  // not to those below it.
  chmod((folder_ / "locked").c_str(), 0755);
}

// The layer keeps a drive's folder open between requests; what happens to the folder behind it
// after a first request is seen at the next one.
TEST_F(Drives, ADriveFolderChangedAfterUseIsSeenAtTheNextRequest) {
  Map('C', folder_.path());
  Map('E', folder_ / "drive");
  MakeHostFolder(folder_ / "drive");
  WriteHostFile(folder_ / "drive/OLD.TXT", "old");
  auto& dos = Dos();
  ASSERT_EQ(FindNames(dos, "E:*.*", 0x20), std::vector<std::string>{"OLD.TXT"});
  // An open folder follows its rename, so a layer that trusted its open handle would go on listing
  // OLD.TXT from "moved". The path has to be compared with what is open.
  ASSERT_EQ(rename((folder_ / "drive").c_str(), (folder_ / "moved").c_str()), 0);
  MakeHostFolder(folder_ / "drive");
  WriteHostFile(folder_ / "drive/NEW.TXT", "new");
  EXPECT_EQ(FindNames(dos, "E:*.*", 0x20), std::vector<std::string>{"NEW.TXT"}) << "replaced";
  EXPECT_TRUE(handler_.calls.empty());
  ASSERT_EQ(rename((folder_ / "drive").c_str(), (folder_ / "moved again").c_str()), 0);
  platform::FindData find;
  EXPECT_EQ(dos.FindFirst("E:*.*", 0x20, find), platform::kDosFail) << "gone";
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(handler_.calls[0].second, platform::kCriticalNotReady);
  // The first folder returns under its old name, and its own content must show again after the
  // failure.
  ASSERT_EQ(rename((folder_ / "moved").c_str(), (folder_ / "drive").c_str()), 0);
  EXPECT_EQ(FindNames(dos, "E:*.*", 0x20), std::vector<std::string>{"OLD.TXT"}) << "back";
  ASSERT_EQ(chmod((folder_ / "drive").c_str(), 0), 0);
  RunWithoutFilePrivileges(
      [&] { EXPECT_EQ(dos.FindFirst("E:*.*", 0x20, find), platform::kDosFail) << "unreadable"; });
  chmod((folder_ / "drive").c_str(), 0755);
}

TEST_F(Drives, AReadOnlyDriveIsWriteProtected) {
  WriteHostFile(folder_ / "KEEP.TXT", "keep");
  MakeHostFolder(folder_ / "sub");
  Map('C', folder_.path() + ":ro");
  auto& dos = Dos();
  int error = 0;
  // Each of the five changing calls fails with kDosFail, the handler's default answer, and reports
  // once, which gives the count of 5 below.
  EXPECT_EQ(dos.CreateNewFile("NEW.TXT", 0, error), nullptr);
  EXPECT_EQ(error, platform::kDosFail);
  EXPECT_EQ(dos.DeleteFile("KEEP.TXT"), platform::kDosFail);
  EXPECT_EQ(dos.RenameFile("KEEP.TXT", "K.TXT"), platform::kDosFail);
  EXPECT_EQ(dos.MakeDirectory("NEWDIR"), platform::kDosFail);
  EXPECT_EQ(dos.RemoveDirectory("SUB"), platform::kDosFail);
  const size_t before = handler_.calls.size();
  EXPECT_EQ(before, 5u);
  // Opening for writing raises no critical error. Of the calls on the file, only Write and
  // SetLength report, hence before + 2; Read and Close succeed without a report.
  auto file = dos.OpenFile("KEEP.TXT", platform::OpenMode::kReadWrite, error);
  ASSERT_NE(file, nullptr) << "DOS opens files for writing on a write-protected disk";
  uint8_t byte = 0;
  EXPECT_EQ(file->Read(&byte, 1), 1);
  EXPECT_EQ(file->Write(reinterpret_cast<const uint8_t*>("X"), 1), 0);
  EXPECT_FALSE(file->SetLength(0));
  EXPECT_TRUE(file->Close());
  for (const auto& call : handler_.calls) EXPECT_EQ(call.second, platform::kCriticalWriteProtected);
  EXPECT_EQ(handler_.calls.size(), before + 2);
  EXPECT_EQ(ReadHostFile(folder_ / "KEEP.TXT"), "keep");
  EXPECT_FALSE(HostExists(folder_ / "NEW.TXT"));
  EXPECT_TRUE(HostExists(folder_ / "sub"));
}

}  // namespace
}  // namespace torbel::testing
