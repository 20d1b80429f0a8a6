// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/dos/dos_time.h"
#include "platform/text_stream.h"
#include "tests/host/dos/dos_fixture.h"

namespace torbel::testing {
namespace {

// Exercises files through the layer and compares the outcome with the host's view of the same
// folder: reading and writing, refusals, hidden and read-only files, time stamps, environment
// lookups and text streams. Create and Open wrap the two common calls and record a failure when no
// file comes back. They still return null then, so callers check the pointer before using it. Many
// cases change the host folder directly, either to prepare state or to play another program.
class Files : public DosTest {
 protected:
  std::unique_ptr<platform::File> Create(const std::string& name, uint8_t attributes = 0) {
    // Starting at -1 lets the failure message show whether the call set an error at all.
    int error = -1;
    auto file = Dos().CreateNewFile(name, attributes, error);
    EXPECT_NE(file, nullptr) << name << " error " << error;
    return file;
  }
  std::unique_ptr<platform::File> Open(const std::string& name, platform::OpenMode mode) {
    int error = -1;
    auto file = Dos().OpenFile(name, mode, error);
    EXPECT_NE(file, nullptr) << name << " error " << error;
    return file;
  }
};

TEST_F(Files, ByteWritesReadBackWithPositions) {
  auto file = Create("DATA.BIN");
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < 100000; ++i) {
    // The value depends on the position, so a read from the wrong place shows. At 50000 the byte
    // is 350000 mod 256 = 48, and three further on it is 69.
    const uint8_t byte = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(file->Write(&byte, 1), 1);
  }
  EXPECT_EQ(file->Tell(), 100000u);
  ASSERT_TRUE(file->Seek(50000));
  uint8_t buffer[4] = {};
  ASSERT_EQ(file->Read(buffer, 4), 4);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(50000 * 7));
  EXPECT_EQ(buffer[3], static_cast<uint8_t>(50003 * 7));
  EXPECT_EQ(file->Tell(), 50004u);
  // The write follows a read without a seek between them and must land at 50004, where the read
  // stopped, not where a read-ahead buffer ended.
  ASSERT_EQ(file->Write(reinterpret_cast<const uint8_t*>("XY"), 2), 2);
  ASSERT_TRUE(file->SeekEnd());
  EXPECT_EQ(file->Tell(), 100000u);
  // Reading at the end gives 0, not an error.
  EXPECT_EQ(file->Read(buffer, 4), 0);
  EXPECT_TRUE(file->Close());
  // Closing a second time is allowed and succeeds as well.
  EXPECT_TRUE(file->Close());
  const std::string content = ReadHostFile(folder_ / "DATA.BIN");
  ASSERT_EQ(content.size(), 100000u);
  EXPECT_EQ(content.substr(50004, 2), "XY");
  EXPECT_EQ(static_cast<uint8_t>(content[99999]), static_cast<uint8_t>(99999 * 7));
}

TEST_F(Files, SetLengthCutsAndExtendsWithNul) {
  auto file = Create("LEN.BIN");
  ASSERT_NE(file, nullptr);
  file->Write(reinterpret_cast<const uint8_t*>("abcdef"), 6);
  ASSERT_TRUE(file->SetLength(3));
  // Read while the file is still open: SetLength must have written out the six buffered bytes
  // before cutting, or a later flush could bring the tail back.
  EXPECT_EQ(ReadHostFile(folder_ / "LEN.BIN"), "abc");
  ASSERT_TRUE(file->SetLength(5));
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ReadHostFile(folder_ / "LEN.BIN"), std::string("abc\0\0", 5));
}

// The kernel lets root write despite mode 0444, so the layer has to judge by the mode bits itself.
TEST_F(Files, ReadOnlyFilesAreRefusedEvenToRoot) {
  WriteHostFile(folder_ / "RO.TXT", "keep");
  ASSERT_EQ(chmod((folder_ / "RO.TXT").c_str(), 0444), 0);
  auto& dos = Dos();
  int error = 0;
  EXPECT_EQ(dos.OpenFile("RO.TXT", platform::OpenMode::kReadWrite, error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(dos.CreateWorkingFile("RO.TXT", error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(dos.DeleteFile("RO.TXT"), platform::kDosAccessDenied);
  auto file = Open("RO.TXT", platform::OpenMode::kRead);
  ASSERT_NE(file, nullptr);
  // A handle opened for reading refuses to write by its return value alone; the handler stays
  // uncalled, as the last check shows.
  EXPECT_EQ(file->Write(reinterpret_cast<const uint8_t*>("x"), 1), 0);
  EXPECT_FALSE(file->SetLength(0));
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ReadHostFile(folder_ / "RO.TXT"), "keep");
  EXPECT_TRUE(handler_.calls.empty());
}

// DOS function 5Bh: a file of that name, known to the layer or made by another program a moment
// ago, is kept as it is; a free name is created.
TEST_F(Files, CreateNewFileNeverTouchesAFileOfThatName) {
  auto& dos = Dos();
  WriteHostFile(folder_ / "OLD.TXT", "kept");
  // This lookup lets the layer see the folder before JUST.TXT is made, so a stale listing would
  // miss the newer file.
  ASSERT_TRUE(dos.FileExists("OLD.TXT"));
  WriteHostFile(folder_ / "JUST.TXT", "made by another program");
  // On the host, lower.txt and LOWER.TXT are different names, so an exclusive create alone would
  // succeed. The layer has to compare without regard to case.
  WriteHostFile(folder_ / "lower.txt", "kept too");
  for (const char* name : {"OLD.TXT", "JUST.TXT", "LOWER.TXT"}) {
    int error = 0;
    EXPECT_EQ(dos.CreateNewFile(name, 0, error), nullptr) << name;
    EXPECT_EQ(error, platform::kDosFileExists) << name;
  }
  EXPECT_EQ(ReadHostFile(folder_ / "OLD.TXT"), "kept");
  EXPECT_EQ(ReadHostFile(folder_ / "JUST.TXT"), "made by another program");
  EXPECT_EQ(ReadHostFile(folder_ / "lower.txt"), "kept too");
  int error = 0;
  MakeHostFolder(folder_ / "SUB");
  EXPECT_EQ(dos.CreateNewFile("SUB", 0, error), nullptr);
  // A folder of that name gives access denied, where a file gives kDosFileExists.
  EXPECT_EQ(error, platform::kDosAccessDenied);
  auto file = dos.CreateNewFile("NEW.TXT", 0, error);
  ASSERT_NE(file, nullptr) << error;
  EXPECT_TRUE(file->Close());
  EXPECT_TRUE(dos.FileExists("NEW.TXT"));
}

// DOS and Linux both rename a read-only file; it stays read-only under its new name.
TEST_F(Files, AReadOnlyFileCanBeRenamedAndStaysReadOnly) {
  WriteHostFile(folder_ / "RO.TXT", "keep");
  ASSERT_EQ(chmod((folder_ / "RO.TXT").c_str(), 0444), 0);
  auto& dos = Dos();
  ASSERT_EQ(dos.RenameFile("RO.TXT", "RO.BAK"), platform::kDosOk);
  EXPECT_FALSE(HostExists(folder_ / "RO.TXT"));
  EXPECT_EQ(ReadHostFile(folder_ / "RO.BAK"), "keep");
  platform::FindData find;
  // The search mask does not ask for read-only files, yet the file is found: that attribute does
  // not hide an entry.
  ASSERT_EQ(dos.FindFirst("RO.BAK", 0x20, find), platform::kDosOk);
  EXPECT_EQ(find.entry.attributes & platform::kAttrReadOnly, platform::kAttrReadOnly);
  EXPECT_EQ(dos.DeleteFile("RO.BAK"), platform::kDosAccessDenied);
}

// As DOS does, no create replaces a hidden or a system file: neither a create of a new file nor
// a working file that would take its place. A host dot-file is hidden.
TEST_F(Files, CreatingOverAHiddenOrASystemFileIsRefused) {
  WriteHostFile(folder_ / ".profile", "dot-file");
  auto made = Create("SYS.TXT", platform::kAttrSystem);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->Write(reinterpret_cast<const uint8_t*>("system"), 6), 6);
  ASSERT_TRUE(made->Close());
  made = Create("HID.TXT", platform::kAttrHidden);
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(made->Close());
  // SYS.TXT has only the system attribute and is not listed under this mask, so it is put in by
  // hand. With HID.TXT and the alias of .profile that makes three names; a listed SYS.TXT would
  // make four.
  const std::vector<std::string> hidden = FindNames(Dos(), "*.*", platform::kAttrHidden);
  std::vector<std::string> names = {"SYS.TXT", "HID.TXT"};
  for (const std::string& name : hidden) {
    if (name != "HID.TXT") names.push_back(name);  // the dot-file's alias
  }
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    int error = platform::kDosOk;
    // The same obstacle gives two codes: kDosFileExists for a new file and kDosAccessDenied for a
    // working file.
    EXPECT_EQ(Dos().CreateNewFile(name, 0, error), nullptr) << name;
    EXPECT_EQ(error, platform::kDosFileExists) << name;
    EXPECT_EQ(Dos().CreateWorkingFile(name, error), nullptr) << name;
    EXPECT_EQ(error, platform::kDosAccessDenied) << name;
  }
  // What a dot-folder holds is hidden like the folder.
  MakeHostFolder(folder_ / ".ssh");
  WriteHostFile(folder_ / ".ssh/authorized_keys", "a key");
  // The dot-folder is reached by its alias, so it is searched for by pattern. Both attribute bits
  // are in the mask, as it is a folder and hidden.
  const std::vector<std::string> folders =
      FindNames(Dos(), "SSH~*", platform::kAttrHidden | platform::kAttrDirectory);
  ASSERT_EQ(folders.size(), 1u);
  // The file's own name has no leading dot, so a mask of 0 finds nothing only because the folder's
  // hidden state passes to it.
  EXPECT_TRUE(FindNames(Dos(), folders[0] + "\\*.*", 0).empty());
  const std::vector<std::string> keys =
      FindNames(Dos(), folders[0] + "\\*.*", platform::kAttrHidden);
  ASSERT_EQ(keys.size(), 1u);
  int error = platform::kDosOk;
  EXPECT_EQ(Dos().CreateWorkingFile(folders[0] + "\\" + keys[0], error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(ReadHostFile(folder_ / ".ssh/authorized_keys"), "a key");
  EXPECT_EQ(ReadHostFile(folder_ / ".profile"), "dot-file");
  EXPECT_EQ(ReadHostFile(folder_ / "SYS.TXT"), "system");
  EXPECT_TRUE(HostExists(folder_ / "HID.TXT"));
}

// A host link to a dot-folder ("keys" to ".ssh") does not make what the folder holds visible
// or replaceable: its files are hidden as they are where the folder really is, so that
// searches (K, D, YS, S's look for a hidden file) pass them by and no create replaces them.
TEST_F(Files, AFileInADotFolderReachedThroughAHostLinkIsHiddenAndNotCreatedOver) {
  MakeHostFolder(folder_ / ".ssh");
  WriteHostFile(folder_ / ".ssh/authorized_keys", "a key");
  // The link's own name has no dot, so the hidden state must come from the folder it leads to.
  ASSERT_EQ(symlink(".ssh", (folder_ / "keys").c_str()), 0);
  EXPECT_TRUE(FindNames(Dos(), "KEYS\\*.*", 0).empty());
  const std::vector<std::string> keys = FindNames(Dos(), "KEYS\\*.*", platform::kAttrHidden);
  ASSERT_EQ(keys.size(), 1u);
  const std::string name = "KEYS\\" + keys[0];
  int error = platform::kDosOk;
  EXPECT_EQ(Dos().CreateWorkingFile(name, error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(Dos().CreateNewFile(name, 0, error), nullptr);
  EXPECT_EQ(error, platform::kDosFileExists);
  EXPECT_EQ(ReadHostFile(folder_ / ".ssh/authorized_keys"), "a key");
  // A new name there is still created, and an existing file in an ordinary linked folder
  // replaced.
  auto fresh = Dos().CreateNewFile("KEYS\\NEW.TXT", 0, error);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->Close());
  MakeHostFolder(folder_ / "DATA");
  WriteHostFile(folder_ / "DATA/OLD.TXT", "old");
  ASSERT_EQ(symlink("DATA", (folder_ / "LINKED").c_str()), 0);
  auto replaced = Dos().CreateWorkingFile("LINKED\\OLD.TXT", error);
  ASSERT_NE(replaced, nullptr);
  // Nothing was written to the working file, so the empty content below proves that it took the
  // old file's place.
  ASSERT_EQ(replaced->Replace(), platform::kDosOk);
  EXPECT_EQ(ReadHostFile(folder_ / "DATA/OLD.TXT"), "");
}

TEST_F(Files, CreatingReadOnlyKeepsTheHandleWritable) {
  auto file = Create("NEWRO.TXT", platform::kAttrReadOnly);
  ASSERT_NE(file, nullptr);
  // The read-only attribute applies to later opens; the handle that created the file must still
  // accept data.
  EXPECT_EQ(file->Write(reinterpret_cast<const uint8_t*>("data"), 4), 4);
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ReadHostFile(folder_ / "NEWRO.TXT"), "data");
  struct stat st {};
  ASSERT_EQ(stat((folder_ / "NEWRO.TXT").c_str(), &st), 0);
  // No write bit may be left for owner, group or others.
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(Files, ErrorsOfOrdinaryCalls) {
  MakeHostFolder(folder_ / "DIR");
  WriteHostFile(folder_ / "A.TXT", "a");
  WriteHostFile(folder_ / "B.TXT", "b");
  auto& dos = Dos();
  int error = 0;
  EXPECT_EQ(dos.OpenFile("NONE.TXT", platform::OpenMode::kRead, error), nullptr);
  EXPECT_EQ(error, platform::kDosFileNotFound);
  // A missing folder on the way gives path not found, while a missing file in an existing folder
  // gives file not found.
  EXPECT_EQ(dos.OpenFile("NODIR\\A.TXT", platform::OpenMode::kRead, error), nullptr);
  EXPECT_EQ(error, platform::kDosPathNotFound);
  EXPECT_EQ(dos.OpenFile("DIR", platform::OpenMode::kRead, error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(dos.CreateWorkingFile("DIR", error), nullptr);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(dos.DeleteFile("NONE.TXT"), platform::kDosFileNotFound);
  EXPECT_EQ(dos.DeleteFile("DIR"), platform::kDosAccessDenied);
  // DeleteFile takes no wildcards. A.TXT and B.TXT must both survive, since the renames below need
  // them.
  EXPECT_EQ(dos.DeleteFile("*.TXT"), platform::kDosPathNotFound);
  EXPECT_EQ(dos.RenameFile("A.TXT", "B.TXT"), platform::kDosAccessDenied);
  // In DOS terms b.txt is the existing B.TXT, though the host would see a free name.
  EXPECT_EQ(dos.RenameFile("A.TXT", "b.txt"), platform::kDosAccessDenied);
  EXPECT_EQ(dos.RenameFile("NONE.TXT", "C.TXT"), platform::kDosFileNotFound);
  // No D: drive is mapped here, so the target is a path that cannot be found.
  EXPECT_EQ(dos.RenameFile("A.TXT", "D:C.TXT"), platform::kDosPathNotFound);
  // This also puts a file into DIR, which is why removing DIR fails further down.
  EXPECT_EQ(dos.RenameFile("A.TXT", "DIR\\A2.TXT"), platform::kDosOk);
  EXPECT_EQ(ReadHostFile(folder_ / "DIR/A2.TXT"), "a");
  // Ten characters before the dot do not fit an 8.3 name; the call refuses it and does not shorten
  // it.
  EXPECT_EQ(dos.CreateNewFile("LONGERNAME.TXT", 0, error), nullptr);
  EXPECT_EQ(error, platform::kDosPathNotFound);
  EXPECT_EQ(dos.MakeDirectory("DIR"), platform::kDosAccessDenied);
  EXPECT_EQ(dos.MakeDirectory("NEW"), platform::kDosOk);
  EXPECT_EQ(dos.RemoveDirectory("DIR"), platform::kDosAccessDenied);
  EXPECT_EQ(dos.RemoveDirectory("B.TXT"), platform::kDosAccessDenied);
  EXPECT_EQ(dos.RemoveDirectory("GONE"), platform::kDosPathNotFound);
  EXPECT_EQ(dos.ChangeDirectory("NEW"), platform::kDosOk);
  // The current directory has an error code of its own. After the change to the root the same
  // folder can be removed.
  EXPECT_EQ(dos.RemoveDirectory("\\NEW"), platform::kDosCurrentDirectory);
  EXPECT_EQ(dos.ChangeDirectory("\\"), platform::kDosOk);
  EXPECT_EQ(dos.RemoveDirectory("NEW"), platform::kDosOk);
  EXPECT_TRUE(handler_.calls.empty());
}

TEST_F(Files, TimesSetByHandleTakeEffectAtClose) {
  auto file = Create("STAMP.TXT");
  ASSERT_NE(file, nullptr);
  // DOS packs a date as years since 1980, month and day, and a time as hours, minutes and
  // two-second units. These are 9 September 2001, 9:30:14.
  const uint16_t date = (2001 - 1980) << 9 | 9 << 5 | 9;
  const uint16_t time = 9 << 11 | 30 << 5 | 7;
  ASSERT_TRUE(file->SetTime(date, time));
  // Writing after SetTime would move the host's modification time, so the wanted stamp has to be
  // applied once the data is out.
  file->Write(reinterpret_cast<const uint8_t*>("later"), 5);
  EXPECT_TRUE(file->Close());
  auto again = Open("STAMP.TXT", platform::OpenMode::kRead);
  ASSERT_NE(again, nullptr);
  uint16_t got_date = 0;
  uint16_t got_time = 0;
  ASSERT_TRUE(again->GetTime(got_date, got_time));
  EXPECT_EQ(got_date, date);
  EXPECT_EQ(got_time, time);
  // A stamp of zero has month 0 and day 0 and is refused. The next one, a day later, is accepted
  // although the file was opened only for reading.
  EXPECT_FALSE(again->SetTime(0, 0));
  ASSERT_TRUE(again->SetTime(date + 1, time));
  EXPECT_TRUE(again->Close());
  platform::FindData find;
  ASSERT_EQ(Dos().FindFirst("STAMP.TXT", 0x20, find), platform::kDosOk);
  EXPECT_EQ(find.entry.date, date + 1);
}

TEST(DosTime, EveryTwoSecondStepOfADayRoundTrips) {
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute = 0; minute < 60; ++minute) {
      // Seconds are stored halved, so 0 to 29 covers a minute up to second 58. In all, 24 * 60 *
      // 30 = 43200 stamps are checked.
      for (int half = 0; half < 30; ++half) {
        const host::dos::DosStamp stamp{(2010 - 1980) << 9 | 1 << 5 | 15,
                                        static_cast<uint16_t>(hour << 11 | minute << 5 | half)};
        time_t seconds = 0;
        ASSERT_TRUE(host::dos::FromDosStamp(stamp, seconds));
        const host::dos::DosStamp back = host::dos::ToDosStamp(seconds);
        ASSERT_EQ(back.date, stamp.date);
        ASSERT_EQ(back.time, stamp.time);
      }
    }
  }
}

TEST(DosTime, OutOfRangeTimesAreClampedOrRefused) {
  // Time 0 is in 1970, before DOS dates begin, and becomes 1 January 1980: year bits 0, month 1,
  // day 1.
  EXPECT_EQ(host::dos::ToDosStamp(0).date, 1 << 5 | 1);
  EXPECT_EQ(host::dos::ToDosStamp(0).time, 0);
  time_t seconds = 0;
  // Refused in turn: month and day 0, month 13, 31 February, hour 24, and 30 two-second units,
  // which would be second 60.
  EXPECT_FALSE(host::dos::FromDosStamp({0, 0}, seconds));
  EXPECT_FALSE(host::dos::FromDosStamp({13 << 5 | 1, 0}, seconds));
  EXPECT_FALSE(host::dos::FromDosStamp({2 << 5 | 31, 0}, seconds));
  EXPECT_FALSE(host::dos::FromDosStamp({1 << 5 | 1, 24 << 11}, seconds));
  EXPECT_FALSE(host::dos::FromDosStamp({1 << 5 | 1, 30}, seconds));
}

TEST_F(Files, AFailedFlushMakesCloseFail) {
  auto file = Create("FULL.BIN");
  ASSERT_NE(file, nullptr);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 4096;
  // By default this signal ends the process. Ignored, it lets the write past 4096 bytes fail with
  // an error that the layer can pass on.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string data(10000, 'x');
  const long written = file->Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  const bool closed = file->Close();
  // The limit and the signal setting hold for the whole process, so both are put back before the
  // results are checked.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(written, 10000) << "buffered: the failure shows at Close";
  EXPECT_FALSE(closed);
}

// OpenHostFile takes a host path, not a DOS one. It gives null for a file without write bits even
// though that file could be read, and also for a missing file and for a folder.
TEST_F(Files, HostFilesMustBeWritableByTheirModeBits) {
  WriteHostFile(folder_ / "cat.msg", "text");
  WriteHostFile(folder_ / "locked.msg", "text");
  ASSERT_EQ(chmod((folder_ / "locked.msg").c_str(), 0444), 0);
  auto& dos = Dos();
  auto file = dos.OpenHostFile(folder_ / "cat.msg");
  ASSERT_NE(file, nullptr);
  uint8_t buffer[4];
  EXPECT_EQ(file->Read(buffer, 4), 4);
  EXPECT_EQ(dos.OpenHostFile(folder_ / "locked.msg"), nullptr);
  EXPECT_EQ(dos.OpenHostFile(folder_ / "missing.msg"), nullptr);
  EXPECT_EQ(dos.OpenHostFile(folder_.path()), nullptr);
}

TEST_F(Files, ProcessServices) {
  auto& dos = Dos();
  EXPECT_EQ(dos.GetVersion().major, 6);
  EXPECT_EQ(dos.GetVersion().minor, 22);
  dos.SetBreakChecking(true);
  EXPECT_TRUE(dos.GetBreakChecking());
  dos.SetBreakChecking(false);
  EXPECT_FALSE(dos.GetBreakChecking());
  const std::string program = dos.ProgramPath();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program[0], '/');
  // The program path is a host path, absolute and executable, not a DOS path with a drive letter.
  EXPECT_EQ(access(program.c_str(), X_OK), 0);
}

TEST_F(Files, TheCommandInterpreterComesFromCOMSPEC) {
  struct Row {
    const char* value;  // nullptr: not set
    std::optional<std::string> expected;
  };
  // Unset and empty differ: without COMSPEC the layer answers C:\COMMAND.COM, while an empty value
  // counts as no value.
  const Row rows[] = {
      {nullptr, "C:\\COMMAND.COM"}, {"", std::nullopt}, {"D:\\DOS\\SH.COM", "D:\\DOS\\SH.COM"}};
  for (const Row& row : rows) {
    environment_.erase("COMSPEC");
    if (row.value != nullptr) SetEnv("COMSPEC", row.value);
    // Dos() returns the same layer for each row, so the changing answers show that the variable is
    // looked up at every call.
    EXPECT_EQ(Dos().GetEnvironment("COMSPEC"), row.expected) << (row.value ? row.value : "unset");
  }
  EXPECT_EQ(Dos().GetEnvironment("TORBEL_NOT_SET"), std::nullopt);
}

TEST_F(Files, TheConfigurationFolderFollowsXdgConfigHomeThenHome) {
  struct Row {
    const char* xdg;   // nullptr: not set
    const char* home;  // nullptr: not set
    std::string expected;
  };
  const Row rows[] = {
      {"/etc/xdg-user", "/home/ann", "/etc/xdg-user/torbel"},
      {nullptr, "/home/ann", "/home/ann/.config/torbel"},
      {"", "/home/ann", "/home/ann/.config/torbel"},
      {"relative/config", "/home/ann", "/home/ann/.config/torbel"},  // only absolute counts
      {nullptr, nullptr, ""},
      {nullptr, "not/absolute", ""},
  };
  for (const Row& row : rows) {
    environment_.erase("XDG_CONFIG_HOME");
    environment_.erase("HOME");
    if (row.xdg != nullptr) SetEnv("XDG_CONFIG_HOME", row.xdg);
    if (row.home != nullptr) SetEnv("HOME", row.home);
    // A new layer is made for each row, so the result holds even if the folder were worked out
    // only once per layer.
    EXPECT_EQ(MakeDos()->ConfigFolder(), row.expected)
        << (row.xdg ? row.xdg : "unset") << " " << (row.home ? row.home : "unset");
  }
}

TEST_F(Files, TextStreamsDropCrStopAtCtrlZAndWriteCrLf) {
  // The first line takes bytes 0 to 4, the second 5 to 8, "three" 9 to 13, and Ctrl-Z stands at 14
  // with five bytes after it.
  WriteHostFile(folder_ / "T.TXT", std::string("one\r\ntwo\nthree\x1Alost\n"));
  auto file = Open("T.TXT", platform::OpenMode::kReadWrite);
  ASSERT_NE(file, nullptr);
  platform::TextStream text(*file);
  std::string line;
  ASSERT_TRUE(text.ReadLine(line, 254));
  EXPECT_EQ(line, "one\n");
  ASSERT_TRUE(text.ReadLine(line, 254));
  EXPECT_EQ(line, "two\n");
  ASSERT_TRUE(text.ReadLine(line, 254));
  // The line ends at Ctrl-Z and so has no newline. The next read fails there, and "lost" is not
  // returned.
  EXPECT_EQ(line, "three");
  EXPECT_FALSE(text.ReadLine(line, 254));
  ASSERT_TRUE(text.Seek(0));
  ASSERT_TRUE(text.Write("ONE\n"));
  // Four characters were written, but the newline becomes CR LF, so the position is 5. The old
  // first line is covered exactly and reading goes on at "two".
  EXPECT_EQ(text.Tell(), 5u);
  ASSERT_TRUE(text.ReadLine(line, 254));
  EXPECT_EQ(line, "two\n");
  // SeekEnd goes to the real end of the file, past Ctrl-Z, so the new text follows "lost". The
  // bare LF after "two" stays, because only written text is converted.
  ASSERT_TRUE(text.SeekEnd());
  ASSERT_TRUE(text.Write("end\n"));
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ReadHostFile(folder_ / "T.TXT"), std::string("ONE\r\ntwo\nthree\x1Alost\nend\r\n"));
}

}  // namespace
}  // namespace torbel::testing
