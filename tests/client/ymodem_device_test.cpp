// SPDX-License-Identifier: GPL-3.0-or-later
// The device side's YMODEM pieces against the server's own: check values, block layout, header
// blocks both ways and header times; and the client's small tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "client/block_framer.h"
#include "client/exit_status.h"
#include "client/listing.h"
#include "client/local_file.h"
#include "client/progress.h"
#include "client/prompt.h"
#include "client/shown_text.h"
#include "client/ymodem_header.h"
#include "protocol/result_code.h"
#include "ymodem/framing.h"
#include "ymodem/header.h"

namespace torbel::client {
namespace {

TEST(DeviceFraming, CheckValuesMatchTheServers) {
  EXPECT_EQ(ymodem::Crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
  std::mt19937 gen(7);
  for (size_t length : {0u, 1u, 127u, 128u, 1000u, 1024u}) {
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(gen());
    const auto n = static_cast<uint16_t>(length);
    EXPECT_EQ(ymodem::Crc16(data.data(), length), torbel::ymodem::Crc16(data.data(), n)) << length;
    EXPECT_EQ(ymodem::Checksum(data.data(), length), torbel::ymodem::Checksum(data.data(), n));
  }
}

TEST(DeviceFraming, BlockLayoutByLengthAndCheck) {
  struct Case {
    size_t data, length;
    ymodem::Check check;
    uint8_t start;
    size_t size;
  };
  const Case cases[] = {
      {100, 128, ymodem::Check::kCrc16, 0x01, 133},
      {128, 128, ymodem::Check::kChecksum, 0x01, 132},
      {500, 1024, ymodem::Check::kCrc16, 0x02, 1029},
      {1024, 1024, ymodem::Check::kChecksum, 0x02, 1028},
  };
  for (const Case& c : cases) {
    const std::string data(c.data, 'a');
    const std::string frame = ymodem::FrameBlock(255, data, c.length, c.check);
    ASSERT_EQ(frame.size(), c.size);
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), c.start);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), 255);
    EXPECT_EQ(static_cast<uint8_t>(frame[2]), 0);
    const auto* body = reinterpret_cast<const uint8_t*>(frame.data() + 3);
    EXPECT_EQ(body[c.length - 1], c.data == c.length ? 'a' : 0x1A);  // SUB filler
    if (c.check == ymodem::Check::kCrc16) {
      const uint16_t crc = torbel::ymodem::Crc16(body, static_cast<uint16_t>(c.length));
      EXPECT_EQ(static_cast<uint8_t>(frame[3 + c.length]), crc >> 8);
      EXPECT_EQ(static_cast<uint8_t>(frame[4 + c.length]), crc & 0xFF);
    } else {
      EXPECT_EQ(static_cast<uint8_t>(frame.back()),
                torbel::ymodem::Checksum(body, static_cast<uint16_t>(c.length)));
    }
  }
}

TEST(DeviceHeader, TheServerReadsWhatTheDeviceWrites) {
  const auto block = ymodem::BuildHeader({"NOTES.TXT", 1234, 825595200u});
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->size(), 128u);
  const torbel::ymodem::HeaderFields fields =
      torbel::ymodem::ParseHeader(reinterpret_cast<const uint8_t*>(block->data()));
  EXPECT_EQ(fields.name, "NOTES.TXT");
  EXPECT_EQ(fields.size, 1234u);
  ASSERT_TRUE(fields.has_time);
  EXPECT_EQ(fields.time, "6115312500");
  EXPECT_FALSE(ymodem::BuildHeader({std::string(127, 'A'), 1, 1u}).has_value());
}

TEST(DeviceHeader, TheDeviceReadsWhatTheServerWrites) {
  uint8_t block[128];
  ASSERT_TRUE(torbel::ymodem::BuildHeader(block, "B:\\NOTES\\A.TXT", 1100, "6115312500"));
  const ymodem::HeaderInfo info =
      ymodem::ParseHeader(std::string_view(reinterpret_cast<const char*>(block), 128));
  EXPECT_EQ(info.name, "B:\\NOTES\\A.TXT");
  EXPECT_EQ(info.size, 1100u);
  EXPECT_EQ(info.seconds, std::optional<uint32_t>(825595200u));
  EXPECT_EQ(ymodem::SafeBaseName(info.name), "A.TXT");
  const ymodem::HeaderInfo end = ymodem::ParseHeader(std::string(128, '\0'));
  EXPECT_TRUE(end.name.empty());
  const ymodem::HeaderInfo odd =
      ymodem::ParseHeader(std::string("X\0"
                                      "12a 9\0",
                                      8));
  EXPECT_EQ(odd.size, 0u);                // a size that is no number counts as unknown
  EXPECT_FALSE(odd.seconds.has_value());  // 9 is no octal digit
}

// The PC turns the header seconds into a DOS stamp as UTC fields; the device's seconds of a file
// time must give the stamp of that time's local fields.
TEST(DeviceHeader, TimesGiveThePcTheLocalDateAndTime) {
  setenv("TZ", "XYZ-3", 1);
  tzset();
  for (std::time_t t = 1500000000; t < 1500000000 + 3 * 86400; t += 3607 * 2) {
    std::tm local = {};
    localtime_r(&t, &local);
    const uint32_t seconds = ymodem::HeaderSecondsOfTime(t);
    const torbel::ymodem::DosStamp stamp = torbel::ymodem::DosStampOfSeconds(seconds);
    EXPECT_EQ(stamp.time >> 11, local.tm_hour);
    EXPECT_EQ((stamp.date & 0x1F), local.tm_mday);
    EXPECT_EQ(ymodem::TimeOfHeaderSeconds(seconds), t);
  }
  unsetenv("TZ");
  tzset();
}

TEST(LocalFile, PathInFolderHasOneSlash) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"backup", "A.TXT", "backup/A.TXT"},
      {"backup/", "A.TXT", "backup/A.TXT"},
      {"/", "A.TXT", "/A.TXT"},
      {"", "A.TXT", "A.TXT"},
  };
  for (const auto& [folder, name, expected] : cases) {
    EXPECT_EQ(PathInFolder(folder, name), expected) << folder;
  }
}

// A new folder under /tmp named from `prefix` (empty when it cannot be made) and the path of a
// file in it.
struct Scratch {
  std::string folder;
  std::string path;
};
Scratch MakeScratch(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) return {};
  return {name, name + "/data.bin"};
}

// Writes `size` random bytes to `path` (replacing what was there) and gives them back.
std::string WriteRandomFile(const std::string& path, size_t size, std::mt19937& gen) {
  std::string written(size, '\0');
  for (char& c : written) c = static_cast<char>(gen());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << written;
  return written;
}

// A file is read whole at every size around the room read at once, and standard input (whose
// size is not known beforehand) as it grows past it; a folder is refused.
TEST(LocalFile, ReadsFilesAndStandardInputWhole) {
  const auto [folder, path] = MakeScratch("torbel-local-file");
  ASSERT_FALSE(folder.empty());
  std::mt19937 gen(11);
  for (size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200005u}) {
    const std::string written = WriteRandomFile(path, size, gen);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    LocalFile file;
    std::string error;
    ASSERT_TRUE(ReadLocalFile(path, file, error)) << error;
    EXPECT_EQ(file.data.size(), size);
    EXPECT_TRUE(file.data == written) << size;
    EXPECT_EQ(file.mtime, st.st_mtime);

    const int input = open(path.c_str(), O_RDONLY);
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(input, 0);
    dup2(input, STDIN_FILENO);
    LocalFile piped;
    const bool read = ReadLocalFile("-", piped, error);
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(input);
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(piped.data == written) << size;
  }
  LocalFile none;
  std::string error;
  EXPECT_FALSE(ReadLocalFile(folder, none, error));
  EXPECT_NE(error.find(folder), std::string::npos);
  unlink(path.c_str());
  rmdir(folder.c_str());
}

// A file read as it is sent gives back its bytes block by block at the size it had when it was
// opened: what it grew by since is left out, and a cut before a piece not yet read is reported
// with where the file ended. A folder is refused.
TEST(FileSource, ReadsThePiecesOfTheSizeItWasOpenedWith) {
  const auto [folder, path] = MakeScratch("torbel-file-source");
  ASSERT_FALSE(folder.empty());
  std::mt19937 gen(12);
  for (size_t size : {0u, 1u, 1024u, 65536u, 65537u, 200005u}) {
    const std::string written = WriteRandomFile(path, size, gen);
    FileSource source;
    std::string error;
    ASSERT_TRUE(source.Open(path, error)) << error;
    EXPECT_EQ(source.size(), size);
    std::ofstream(path, std::ios::binary | std::ios::app) << "grown since";
    std::string read;
    for (uint64_t at = 0; at < size; at += 1024) {
      std::string_view bytes;
      const size_t length = static_cast<size_t>(std::min<uint64_t>(1024, size - at));
      ASSERT_TRUE(source.Bytes(at, length, bytes, error)) << error;
      ASSERT_EQ(bytes.size(), length);
      read.append(bytes);
    }
    EXPECT_TRUE(read == written) << size;
  }
  FileSource cut;
  std::string error;
  ASSERT_TRUE(cut.Open(path, error)) << error;
  std::string_view bytes;
  ASSERT_TRUE(cut.Bytes(0, 1024, bytes, error)) << error;
  ASSERT_EQ(truncate(path.c_str(), 70000), 0);
  EXPECT_TRUE(cut.Bytes(64512, 1024, bytes, error)) << "still in the piece read before the cut";
  EXPECT_FALSE(cut.Bytes(65536, 1024, bytes, error));
  EXPECT_NE(error.find(path + ": the file ended at 70000 of the 200016 bytes announced"),
            std::string::npos)
      << error;
  FileSource none;
  EXPECT_FALSE(none.Open(folder, error));
  EXPECT_NE(error.find(folder), std::string::npos);
  unlink(path.c_str());
  rmdir(folder.c_str());
}

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// A batch of many files must not run out of descriptors, and the file read is the one sized.
TEST(FileSource, HoldsNoDescriptorUntilItIsReadAndRefusesAFileThatTookItsPlace) {
  const auto [folder, path] = MakeScratch("torbel-file-source-held");
  ASSERT_FALSE(folder.empty());
  std::mt19937 gen(13);
  const std::string written = WriteRandomFile(path, 5000, gen);
  const size_t before = OpenDescriptors();
  std::vector<FileSource> batch(50);
  std::string error;
  for (FileSource& source : batch) ASSERT_TRUE(source.Open(path, error)) << error;
  EXPECT_EQ(OpenDescriptors(), before);
  std::string_view bytes;
  ASSERT_TRUE(batch[0].Bytes(0, 1024, bytes, error)) << error;
  EXPECT_EQ(bytes, std::string_view(written).substr(0, 1024));
  batch[0].Close();

  const std::string other = path + ".new";
  WriteRandomFile(other, 5000, gen);
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_FALSE(batch[1].Bytes(0, 1024, bytes, error));
  EXPECT_NE(error.find(path + ": another file took its place"), std::string::npos) << error;
  unlink(path.c_str());
  EXPECT_FALSE(batch[2].Bytes(0, 1024, bytes, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  rmdir(folder.c_str());
}

TEST(DeviceHeader, NamesForThePcAndFromIt) {
  const std::pair<const char*, const char*> dos[] = {
      {"notes.txt", "NOTES.TXT"},
      {"A", "A"},
      {"readme.md", "README.MD"},
      {"toolongname.txt", ""},
      {"a.text", ""},
      {"a b.txt", ""},
      {"a.b.c", ""},
      {".hidden", ""},
      {"fresh.", "FRESH"},
      {"SUB.", "SUB"},
      {".", ""},
      {"a..", ""},
  };
  for (const auto& [local, expected] : dos) {
    EXPECT_EQ(ymodem::DosName(local).value_or(""), expected) << local;
  }
  const std::pair<const char*, const char*> suggested[] = {
      {"long-name.text", "LONG-NAM.TEX"},
      {"a b.txt", "AB.TXT"},
      {"a.b.c", "AB.C"},
      {".hidden", "HIDDEN"},
      {"++.x", "FILE.X"},
      {"Photo 2024.jpeg", "PHOTO202.JPE"},
  };
  for (const auto& [local, expected] : suggested) {
    EXPECT_EQ(ymodem::SuggestDosName(local), expected) << local;
    EXPECT_TRUE(ymodem::DosName(ymodem::SuggestDosName(local)).has_value()) << local;
  }
  const std::pair<const char*, const char*> base[] = {
      {"C:\\WORK\\A.TXT", "A.TXT"}, {"A:B.TXT", "B.TXT"}, {"..", ""}, {"X\\..", ""}, {"dir/", ""},
      {"BAD\x01.TXT", ""},
  };
  for (const auto& [name, expected] : base) EXPECT_EQ(ymodem::SafeBaseName(name), expected) << name;
}

TEST(ClientTables, EveryResultCodeHasItsOwnExitStatusAndMeaning) {
  std::set<int> statuses;
  for (const protocol::ResultMeaning& m : protocol::kResultMeanings) {
    EXPECT_STREQ(MeaningOfResult(m.code), m.meaning);
    EXPECT_TRUE(statuses.insert(ExitOfResult(m.code)).second) << int(m.code);
    if (m.code != 0) {
      EXPECT_NE(ExitStatusTable().find(DescribeResult(m.code)), std::string::npos);
    }
  }
  EXPECT_EQ(ExitOfResult('Z'), exit_status::kUnknownCode);
  EXPECT_EQ(DescribeResult(0x18), "0x18 the transfer was cancelled");
}

// The line is laid out for the terminal's width: never wider, parts left out from the least
// needed, the count never above the total (the last block's filler), time left as h:mm:ss.
TEST(ClientProgress, LineFitsTheWidthAndNeverPassesTheTotal) {
  struct Case {
    size_t width;
    uint64_t done, total;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {120,
       5000000,
       20000000,
       {"BIG.BIN [", "]  25%", "5.0 MB/20.0 MB", "1.7 MB/s", "0:00:09 left"},
       {}},
      {80, 5000000, 20000000, {"BIG.BIN [", " 25%", "0:00:09 left"}, {}},
      {40, 5000000, 20000000, {"BIG.BIN [", " 25%", "0:00:09 left"}, {"MB/s"}},
      {26, 5000000, 20000000, {"BIG.BIN  25%  0:00:09 left"}, {"["}},
      {10, 5000000, 20000000, {}, {"["}},
      {80, 20000768, 20000000, {"100%", "20.0 MB/20.0 MB"}, {"left", "20000768"}},
      {80, 123456, 0, {"BIG.BIN", "123.5 kB"}, {"%", "["}},
  };
  for (const Case& c : cases) {
    const std::string line = RenderProgress("BIG.BIN", c.done, c.total, 3.0, c.width);
    EXPECT_LE(line.size(), c.width) << line;
    for (const std::string& part : c.present) EXPECT_NE(line.find(part), std::string::npos) << line;
    for (const std::string& part : c.absent) EXPECT_EQ(line.find(part), std::string::npos) << line;
  }
  const std::string narrow = RenderProgress("A-VERY-LONG-LABEL.BIN", 1, 2, 1.0, 12);
  EXPECT_EQ(narrow, "A-VERY-  50%");
  EXPECT_EQ(ClockText(3725.4), "1:02:05");
  EXPECT_EQ(ClockText(59.6), "0:01:00");
  const std::tuple<uint64_t, uint64_t, const char*> summaries[] = {
      {20000000, 20000000, "BIG.BIN: 20000000 bytes in 0:00:04, 5.0 MB/s"},
      {20000000, 0, "BIG.BIN: 20000000 bytes in 0:00:04, 5.0 MB/s"},
      // A transfer that ended early (interrupted, given up) says how far it got.
      {8000000, 20000000, "BIG.BIN: 8000000 of 20000000 bytes in 0:00:04, 2.0 MB/s"},
  };
  for (const auto& [done, total, expected] : summaries) {
    EXPECT_EQ(RenderSummary("BIG.BIN", done, total, 4.0, 80), expected);
  }
}

TEST(ClientListing, SizeOfANamedEntry) {
  const std::string listing =
      "\n Volume in drive C has no label\n Directory of C:\\\n\n"
      "NOTES.TXT               7 12-23-26   2:13p\n"
      "BIG.BIN        20,000,000 12-23-26   2:13p\n"
      "SUB          <DIR>        12-23-26   2:13p\n"
      "NOTES                  12 12-23-26   2:13p\r\n"
      "        3 file(s)     20,000,019 bytes\n";
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"NOTES.TXT", 7},      {"notes.txt", 7},
      {"BIG.BIN", 20000000}, {"NOTES", 12},
      {"SUB", std::nullopt}, {"NOTE", std::nullopt},
      {"3", std::nullopt},   {"MISSING.TXT", std::nullopt},
  };
  for (const auto& [name, size] : cases) EXPECT_EQ(SizeInListing(listing, name), size) << name;
}

TEST(ClientTables, PromptWords) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"  cd  \\WORK ", {"cd", "\\WORK"}},
      {"put \"my file.txt\" A.TXT", {"put", "my file.txt", "A.TXT"}},
      {"dir \"\"", {"dir", ""}},
      {"", {}},
  };
  for (const auto& [line, expected] : cases) {
    std::vector<std::string> words;
    EXPECT_TRUE(SplitWords(line, words));
    EXPECT_EQ(words, expected) << line;
  }
  std::vector<std::string> words;
  EXPECT_FALSE(SplitWords("get \"open", words));
}

// yget keeps only what its pattern finds, as DOS compares names with a pattern
// (protocol::MatchFcb); a drive and folders before the last name are passed by.
TEST(DeviceHeader, NamesThePatternFinds) {
  struct Case {
    const char* pattern;
    const char* name;
    bool found;
  };
  // clang-format off
  const Case cases[] = {
      {"C:\\SUB\\*.TXT", "A.TXT", true}, {"SUB/A*.*", "B.TXT", false},
      {"SUB\\", "ANY.BIN", true},       {"A:n?tes.*", "NOTES", true},
      {"C:NOTES.TXT", "NOTES.TX", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(ymodem::MatchesDosPattern(c.pattern, c.name), c.found) << c.pattern << " " << c.name;
  }
}

// Control bytes reach the terminal in caret notation; printable text and UTF-8 stay.
TEST(ClientShownText, ControlBytesInCaretNotation) {
  struct Case {
    std::string_view text, shown;
  };
  // clang-format off
  const Case cases[] = {
      {"NOTES.TXT", "NOTES.TXT"},
      {"E\x1b]0;PWNED\x07X", "E^[]0;PWNED^GX"},
      {std::string_view("\0\x1f\x7f", 3), "^@^_^?"},
      {"\x9b" "2J", "M-^[2J"},
      {"\xc2\x9b" "2J", "M-^[2J"},
      {"caf\xc3\xa9 \xc5\x9b", "caf\xc3\xa9 \xc5\x9b"},
      {"\xc3(", "\xc3("},
      {"\x81", "M-^A"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(Shown(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace torbel::client
