// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <string>
#include <vector>

#include "tests/ymodem/receiving_device.h"
#include "tests/ymodem/ymodem_fixture.h"
#include "ymodem/framing.h"
#include "ymodem/ymodem.h"

namespace torbel::ymodem::testing {
namespace {

using namespace std::string_literals;
using Kind = ReceivingDevice::Kind;
using Event = ReceivingDevice::Event;

// Checks the batch send byte for byte: files go into an in-memory DOS, a ReceivingDevice answers
// on the fake serial port, and BatchSend runs between them. HeaderOf, DataBlocks and kEndHeader
// build the expected stream independently of the sender, and the tests compare it with what the
// port recorded. Most variations come from replacing the device's answer function or its two start
// requests; some tests also wrap on_transmit to slip in an extra byte at a chosen moment. The
// parameterized tests at the end and in between hold tables of cases run by one body each.
const std::string kNowText = "15202314250";  // MemoryDos::kNowDate and kNowTime
const std::string EOT(1, kEot), NAK(1, kNak);

// The NUL ends the path and the size follows in decimal: a 100-byte A.TXT gives "A.TXT", NUL, "100
// " and kNowText. Every file announced this way must carry the default date and time.
std::string HeaderOf(const std::string& path, size_t size) {
  return HeaderBlock(path + '\0' + std::to_string(size) + ' ' + kNowText);
}
// The empty name makes the first data byte NUL, which the device reads as the end of the batch.
const std::string kEndHeader = HeaderBlock("");

// The data blocks of a file as the server must send them (CRC-16).
std::string DataBlocks(const std::string& data, bool crc = true) {
  std::string out;
  // Eight bits on purpose: numbering starts at 1 and wraps from 255 to 0, so the 256th block is
  // number 0.
  uint8_t number = 1;
  for (size_t at = 0; at < data.size(); at += 1024, ++number) {
    std::string chunk = data.substr(at, 1024);
    // Only a rest under 128 bytes goes as a short block. For 1100 bytes the rest is 76, sent as
    // SOH with 52 filler bytes; a rest of exactly 128 goes as STX with 896. Empty data never
    // enters the loop and yields no block.
    const bool short_block = chunk.size() < 128;
    chunk.resize(short_block ? 128 : 1024, 0x1A);
    out += Block(short_block ? kSoh : kStx, number, chunk, crc);
  }
  return out;
}

struct SendTest : YmodemTest {
  ReceivingDevice device{fake.serial};
  // The start request must be waiting before BatchSend is called: the device runs only from
  // on_transmit, so after that it speaks only in reply to bytes sent.
  uint8_t Run(const char* pattern) {
    device.Start();
    return BatchSend(context, transfer, pattern);
  }
};

// The sizes beyond the first five sit on the edges of the block choice: 127 is one SOH block with
// 1 SUB, 128 one STX block with 896, 129 the same with 895, 1023 an STX block with 1, and 1025 an
// STX block followed by an SOH block with 127.
class SendLayoutTest : public SendTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SendLayoutTest, SendsHeaderBlocksFillerAndEot) {
  const std::string data = Pattern(GetParam(), 3);
  dos.Add("A.TXT", data);
  EXPECT_EQ(Run("A.TXT"), core::kSuccess);
  EXPECT_EQ(fake.serial.sent, HeaderOf("A.TXT", data.size()) + DataBlocks(data) + EOT + kEndHeader);
  ASSERT_EQ(device.files.size(), 1u);
  EXPECT_TRUE(device.batch_ended);
  EXPECT_EQ(context.link.ReceiveTimeout, 90);
  EXPECT_FALSE(transfer.TransferFile);
  // A 10 ms pause after each start request: before the header, the data and the end header.
  EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "sleep 10"), 3);
}

// 0: only EOT; 100: one SOH block with 28 SUB; 1024: one STX block; 1100: STX then SOH with 52
// SUB; 1200: two STX blocks, the second with 848 SUB.
INSTANTIATE_TEST_SUITE_P(Sizes, SendLayoutTest,
                         ::testing::Values(0, 100, 1024, 1100, 1200, 127, 128, 129, 1023, 1025));

TEST_F(SendTest, LastBlocksOfTheDocumentedSizesHaveTheirFiller) {
  dos.Add("A.TXT", Pattern(1100, 1));
  dos.Add("B.TXT", Pattern(1200, 2));
  EXPECT_EQ(Run("*.TXT"), core::kSuccess);
  ASSERT_EQ(device.files.size(), 2u);
  EXPECT_EQ(device.files[0].data, Pattern(1100, 1) + std::string(52, 0x1A));
  EXPECT_EQ(device.files[1].data, Pattern(1200, 2) + std::string(848, 0x1A));
  // Event 0 is the header of A.TXT and event 1 its full block, so event 2 holds the remaining 1100
  // - 1024 bytes.
  EXPECT_EQ(device.events[2].data.size(), 128u) << "76 bytes left go as a 128-byte block";
}

TEST_F(SendTest, The256thBlockIsNumberedZero) {
  const std::string data = Pattern(257 * 1024, 4);
  dos.Add("BIG.BIN", data);
  EXPECT_EQ(Run("BIG.BIN"), core::kSuccess);
  // One header, 257 data blocks, the EOT and the end header. The size is an exact multiple of
  // 1024, so there is no filler and the stored data can be compared whole.
  ASSERT_EQ(device.events.size(), 1u + 257 + 1 + 1);
  EXPECT_EQ(device.events[1 + 254].number, 255);
  EXPECT_EQ(device.events[1 + 255].number, 0);
  EXPECT_TRUE(device.events[1 + 255].check_ok);
  EXPECT_EQ(device.events[1 + 256].number, 1);
  EXPECT_EQ(device.files[0].data, data);
}

// The device acknowledges no data block here, yet the line must carry the same bytes as in an
// acknowledged send. 5000 bytes make five STX blocks, the last with 120 filler bytes.
TEST_F(SendTest, AfterGTheBlocksFollowWithoutWaitingButTheEotWaits) {
  device.data_request = "G";
  const std::string data = Pattern(5000, 5);
  dos.Add("A.TXT", data);
  EXPECT_EQ(Run("A.TXT"), core::kSuccess);
  EXPECT_EQ(fake.serial.sent, HeaderOf("A.TXT", 5000) + DataBlocks(data) + EOT + kEndHeader);
  EXPECT_EQ(device.files[0].data, data + std::string(5 * 1024 - 5000, 0x1A));
}

TEST_F(SendTest, TwoCansFromAStreamingDeviceEndTheFileAtTheNextBlock) {
  device.data_request = "G";
  device.answer = [&](const Event& e) -> std::optional<std::string> {
    // The device still stores block 2, since a good block in streaming mode moves it on whatever
    // the reply is.
    if (e.kind == Kind::kData && e.number == 2) return "\x18\x18"s;
    return std::nullopt;
  };
  dos.Add("A.TXT", Pattern(10 * 1024, 5));
  EXPECT_EQ(Run("A.TXT"), core::kFailed);
  const auto data_blocks = std::count_if(device.events.begin(), device.events.end(),
                                         [](const Event& e) { return e.kind == Kind::kData; });
  // The bound of 3 out of 10 leaves room for one block after the cancelled one, because the CANs
  // may be noticed only when the next block is due.
  EXPECT_LE(data_blocks, 3);
  const std::string cancel = std::string(8, kCan) + std::string(8, kBs);
  // Without this check a shorter stream would make the subtraction below wrap around and substr
  // throw.
  ASSERT_GE(fake.serial.sent.size(), cancel.size());
  EXPECT_EQ(fake.serial.sent.substr(fake.serial.sent.size() - cancel.size()), cancel);
}

// A streaming device that stops reading answers nothing, and the blocks are not answered
// anyway: the port's stuck output ends the file as unanswered blocks would, with '&' and the
// cancel sequence twice, not with the rest of the file queued for it.
TEST_F(SendTest, AStreamingDeviceThatStopsReadingEndsTheFile) {
  device.data_request = "G";
  dos.Add("A.TXT", Pattern(100 * 1024, 5));
  // The header takes 133 bytes and each block 1029, so the third block covers bytes 2192 to 3220
  // and 3072 falls inside it. The bound of 4 blocks below allows one more than that, far from the
  // 100 the file has.
  fake.serial.stuck_after = 3 * 1024;
  EXPECT_EQ(Run("A.TXT"), core::kFailed);
  const auto data_blocks = std::count_if(device.events.begin(), device.events.end(),
                                         [](const Event& e) { return e.kind == Kind::kData; });
  EXPECT_LE(data_blocks, 4);
  const std::string cancel = std::string(8, kCan) + std::string(8, kBs);
  ASSERT_GE(fake.serial.sent.size(), 2 * cancel.size());
  EXPECT_EQ(fake.serial.sent.substr(fake.serial.sent.size() - 2 * cancel.size()), cancel + cancel);
  EXPECT_FALSE(transfer.TransferFile);
}

TEST_F(SendTest, AGBeforeTheHeaderStopsWaitingForHeaderAcks) {
  device.header_request = "G";
  // The header is answered with the data request alone, without an ACK. The device still enters
  // the data phase, because a good header under a "G" request counts as streaming. data_request
  // stays "C", so the data block itself is acknowledged as usual.
  device.answer = [&](const Event& e) -> std::optional<std::string> {
    if (e.kind == Kind::kHeader) return e.data[0] == '\0' ? "" : device.data_request;
    return std::nullopt;
  };
  dos.Add("A.TXT", "abc");
  EXPECT_EQ(Run("A.TXT"), core::kSuccess);
  EXPECT_EQ(fake.serial.sent, HeaderOf("A.TXT", 3) + DataBlocks("abc") + EOT + kEndHeader);
}

TEST_F(SendTest, AfterANakRequestTheDataCarryTheChecksumAndHeadersStayCrc) {
  // This switches the device's parser too: it then expects a one-byte check on data blocks but
  // still two bytes on headers. A sender that changed both, or neither, would put the framing out
  // of step.
  device.data_request = NAK;
  const std::string data = Pattern(1500, 6);
  dos.Add("A.TXT", data);
  EXPECT_EQ(Run("A.TXT"), core::kSuccess);
  EXPECT_EQ(fake.serial.sent, HeaderOf("A.TXT", 1500) + DataBlocks(data, false) + EOT + kEndHeader);
}

TEST_F(SendTest, TwelveBytesWithoutAStartRequestLetTheDataGoWithCrc) {
  device.answer = [&](const Event& e) -> std::optional<std::string> {
    // The literal is split because a hex escape takes every hex digit after it: "\x06abc" in one
    // piece would not be ACK followed by letters. The leading ACK moves the device into the data
    // phase, and none of the 12 letters is a start request.
    if (e.kind == Kind::kHeader && e.data[0] != '\0')
      return "\x06"
             "abcdefghijkl"s;
    return std::nullopt;
  };
  dos.Add("A.TXT", "abc");
  EXPECT_EQ(Run("A.TXT"), core::kSuccess);
  EXPECT_EQ(fake.serial.sent, HeaderOf("A.TXT", 3) + DataBlocks("abc") + EOT + kEndHeader);
}

TEST_F(SendTest, APatternsDriveAndDirectoryComeBeforeEachName) {
  dos.Add("B:\\NOTES\\A.TXT", Pattern(100));
  dos.Add("B:\\NOTES\\B.TXT", Pattern(1100));
  dos.Add("B:\\OTHER.TXT", "c");
  context.options.Verbose = 1;
  EXPECT_EQ(Run("B:\\NOTES\\*.TXT"), core::kSuccess);
  ASSERT_EQ(device.files.size(), 2u);
  // The split keeps the NUL apart from the size: "\0100" in one literal would be read as the octal
  // escape \010 and a '0'. The s suffix keeps the text after the NUL.
  EXPECT_EQ(device.files[0].header, HeaderData("B:\\NOTES\\A.TXT\0"
                                               "100 "s +
                                               kNowText));
  EXPECT_EQ(device.files[1].header, HeaderData("B:\\NOTES\\B.TXT\0"
                                               "1100 "s +
                                               kNowText));
  // Progress is per block: after the first block of B.TXT, 1024 of 1100 bytes is 93 percent,
  // rounded down. A.TXT fits one block and goes straight to 100. OTHER.TXT lies outside the
  // directory and must not appear.
  EXPECT_EQ(fake.console.output,
            "Sending B:\\NOTES\\A.TXT\n100%\rDone.\nSending B:\\NOTES\\B.TXT\n93%\r100%\rDone.\n");
}

TEST_F(SendTest, APatternWithoutDirectoryAnnouncesTheBareName) {
  dos.Add("A.TXT", Pattern(100));
  EXPECT_EQ(Run("*.TXT"), core::kSuccess);
  EXPECT_EQ(device.files[0].header, HeaderData("A.TXT\0"
                                               "100 "s +
                                               kNowText));
}

// A matching file that is left out is named on the console with the reason; the other files
// still go, and the batch's result is the one for a file not sent.
struct LeftOutCase {
  const char* what;
  const char* dir;  // put before both names, and before the pattern
  const char* left_out;
  // The file stays in the directory, so the pattern matches it, but opening it fails.
  bool unopenable;
  const char* reason;
};

class SendLeftOutTest : public SendTest, public ::testing::WithParamInterface<LeftOutCase> {};

TEST_P(SendLeftOutTest, IsNamedOnTheConsoleNotAnnouncedAndFailsTheBatch) {
  const LeftOutCase& c = GetParam();
  const std::string dir = c.dir;
  const std::string left_out = dir + c.left_out;
  dos.Add(left_out, "a");
  dos.Add(dir + "B.TXT", "b");
  if (c.unopenable) dos.unopenable.insert(left_out);
  // The result reports the file left out even though B.TXT was sent in full and the batch ended
  // normally.
  EXPECT_EQ(Run((dir + "*.TXT").c_str()), core::kNoSuchFile);
  EXPECT_EQ(fake.serial.sent, HeaderOf(dir + "B.TXT", 1) + DataBlocks("b") + EOT + kEndHeader);
  EXPECT_TRUE(device.batch_ended);
  EXPECT_EQ(fake.console.output, left_out + " " + c.reason + "; not sent\n");
}

// The deep folder's path is 93 characters: with B.TXT it fits the header's 104, with
// LONGNAME.TXT it does not.
const std::string kDeepFolder = [] {
  // 3 characters plus 10 times 9 make 93; B.TXT brings that to 98 and LONGNAME.TXT to 105, one
  // over the limit. The string has to outlive the cases, since LeftOutCase keeps only the pointer
  // from c_str().
  std::string dir = "B:\\";
  for (int i = 0; i < 10; ++i) dir += "DIRNAMEX\\";
  return dir;
}();

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SendLeftOutTest, ::testing::Values(
    LeftOutCase{"CannotBeOpened", "", "A.TXT", true, "cannot be opened for reading"},
    LeftOutCase{"PathDoesNotFitTheHeader", kDeepFolder.c_str(), "LONGNAME.TXT", false,
                "is too long a path for the YMODEM header"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });
// clang-format on

// The other files still go, but the batch did not send all that matched: its result is the
// one for a file not sent.
TEST_F(SendTest, AFileOf4GibOrMoreIsNamedOnTheConsoleNotSentAndFailsTheBatch) {
  dos.Add("BIG.BIN", "start of a large file");
  // Only the reported size is large; the stored data stay a few bytes. The ull suffix is needed,
  // as these shifts do not fit an int.
  dos.files["BIG.BIN"]->apparent_size = 5ull << 30;
  dos.Add("EDGE.BIN", "start of a large file");
  // Exactly 4 GiB, the smallest size that is refused.
  dos.files["EDGE.BIN"]->apparent_size = 1ull << 32;
  dos.Add("SMALL.TXT", "s");
  EXPECT_EQ(Run("*.*"), core::kNoSuchFile);
  EXPECT_EQ(fake.serial.sent, HeaderOf("SMALL.TXT", 1) + DataBlocks("s") + EOT + kEndHeader);
  EXPECT_TRUE(device.batch_ended);
  for (const char* name : {"BIG.BIN", "EDGE.BIN"}) {
    EXPECT_NE(fake.console.output.find(std::string(name) + " is 4 GiB or larger"),
              std::string::npos)
        << fake.console.output;
  }
}

TEST_F(SendTest, ABatchOfOnlyFilesOf4GibOrMoreSendsTheEndHeaderAndFails) {
  dos.Add("BIG.BIN", "start of a large file");
  dos.files["BIG.BIN"]->apparent_size = 5ull << 30;
  EXPECT_EQ(Run("BIG.BIN"), core::kNoSuchFile);
  // No file header goes out, but the device is still told that the batch is over.
  EXPECT_EQ(fake.serial.sent, kEndHeader);
}

// Unlike a file that cannot be opened, a hidden or system file does not count as a failure: the
// result stays kSuccess. The read-only file shows that not every attribute excludes a file.
TEST_F(SendTest, HiddenAndSystemFilesAreNotSent) {
  dos.Add("H.TXT", "h", MemoryDos::kNowDate, MemoryDos::kNowTime, platform::kAttrHidden);
  dos.Add("S.TXT", "s", MemoryDos::kNowDate, MemoryDos::kNowTime, platform::kAttrSystem);
  dos.Add("R.TXT", "r", MemoryDos::kNowDate, MemoryDos::kNowTime, platform::kAttrReadOnly);
  EXPECT_EQ(Run("*.TXT"), core::kSuccess);
  ASSERT_EQ(device.files.size(), 1u);
  EXPECT_EQ(device.files[0].data.substr(0, 1), "r");
}

TEST_F(SendTest, TwoHundredFiftySixFilesAreAllSent) {
  // Starting at 1000 gives all names the same length, F1000.DAT to F1255.DAT. 256 is the first
  // count that would read as 0 in eight bits.
  for (int i = 0; i < 256; ++i) {
    std::string name = "F";
    name += std::to_string(1000 + i) + ".DAT";
    dos.Add(name, "x");
  }
  EXPECT_EQ(Run("*.DAT"), core::kSuccess);
  EXPECT_EQ(device.files.size(), 256u);
  EXPECT_TRUE(device.batch_ended);
}

TEST_F(SendTest, AFileShorterThanItsDirectorySizeIsNotPaddedWithStaleData) {
  dos.Add("A.TXT", Pattern(3000, 7));
  device.answer = [&](const Event& e) -> std::optional<std::string> {
    // The file shrinks once its header, announcing 3000 bytes, has arrived. The first 1024 bytes
    // are still there, but only 476 remain for the second block, so that block must not go out at
    // all and the cancel sequence follows twice.
    if (e.kind == Kind::kHeader) dos.files["A.TXT"]->data.resize(1500);
    return std::nullopt;
  };
  EXPECT_EQ(Run("A.TXT"), core::kFailed);
  EXPECT_EQ(fake.serial.sent, HeaderOf("A.TXT", 3000) +
                                  DataBlocks(Pattern(3000, 7).substr(0, 1024)) + CancelBytes() +
                                  CancelBytes());
}

TEST_F(SendTest, AHeaderAckIsAwaited181Ticks) {
  dos.Add("A.TXT", "a");
  device.answer = [&](const Event& e) -> std::optional<std::string> {
    // Only the first header meets silence; the repeat has count 1 and gets the default answer, so
    // the batch completes.
    if (e.kind == Kind::kHeader && e.count == 0) return "";
    return std::nullopt;
  };
  EXPECT_EQ(Run("A.TXT"), core::kSuccess);
  // A header block is 133 bytes long, so index 133 is the first byte of the repeated header.
  const size_t second_header = 133;
  EXPECT_EQ(platform::TicksAt(fake.serial.sent_at[second_header]), 181u);
  EXPECT_EQ(fake.serial.sent.substr(0, 2 * 133), Repeat(HeaderOf("A.TXT", 1), 2));
}

// A doubled or late answer that arrives while the next block (or the EOT) is still being sent is
// no answer to it: the device's NAK for that block gets the same block again.
struct StaleAnswerCase {
  const char* what;
  size_t at;  // the stale ACK arrives when this many bytes have been sent
  Kind refused;
  std::vector<int> data_blocks;  // the block numbers the device receives
  int eots;
};

class SendStaleAnswerTest : public SendTest,
                            public ::testing::WithParamInterface<StaleAnswerCase> {};

TEST_P(SendStaleAnswerTest, IsDroppedAndTheRefusedBlockIsSentAgain) {
  const StaleAnswerCase& c = GetParam();
  const std::string data = Pattern(3000, 5);
  dos.Add("A.TXT", data);
  bool refused = false;
  device.answer = [&](const Event& e) -> std::optional<std::string> {
    // Refuses once: the second data block (count 1), or the first EOT (count 0). The repeat then
    // gets the default answer.
    if (refused || e.kind != c.refused || e.count != (c.refused == Kind::kData ? 1 : 0)) {
      return std::nullopt;
    }
    refused = true;
    return NAK;
  };
  // The device's own handler is kept and called first, so it sees every byte as before. The
  // replacement refers to locals of this test, which is sound because the bytes are sent during
  // Run.
  const auto receiver = fake.serial.on_transmit;
  fake.serial.on_transmit = [&](uint8_t byte) {
    receiver(byte);
    // Equality makes the stale ACK arrive once. Were it taken as the answer to block 2, the sender
    // would go on to block 3 while the device still expected 2, and the file would lose data.
    if (fake.serial.sent.size() == c.at) fake.serial.ArriveWhileSending(std::string(1, kAck));
  };
  EXPECT_EQ(Run("A.TXT"), core::kSuccess);
  std::vector<int> numbers;
  int eots = 0;
  for (const Event& e : device.events) {
    if (e.kind == Kind::kData) numbers.push_back(e.number);
    if (e.kind == Kind::kEot) ++eots;
  }
  EXPECT_EQ(numbers, c.data_blocks);
  EXPECT_EQ(eots, c.eots);
  ASSERT_EQ(device.files.size(), 1u);
  // The third block holds 952 bytes and 72 of filler, so only the first 3000 bytes are compared.
  EXPECT_EQ(device.files[0].data.substr(0, 3000), data);
}

// The header is 133 bytes and each data block 1029: block 2 starts at 1162, the EOT at 3220.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendStaleAnswerTest,
    ::testing::Values(
        StaleAnswerCase{"while_a_block_is_sent", 1162 + 10, Kind::kData, {1, 2, 2, 3}, 1},
        StaleAnswerCase{"while_the_eot_is_sent", 3221, Kind::kEot, {1, 2, 3}, 2}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// The line stood still with block 2 on it: the server sent it again after its time-out, and the
// device answers the late first copy and the repeat. The second ACK answers nothing.
TEST_F(SendTest, AnAckForEachCopyOfARepeatedBlockDoesNotAnswerTheNextBlock) {
  const std::string data = Pattern(3000, 6);
  dos.Add("A.TXT", data);
  bool late_ack = false;
  device.answer = [&](const Event& e) -> std::optional<std::string> {
    if (e.kind != Kind::kData) return std::nullopt;
    // counts start at 0, so the sequence is block 1 (count 0), the unanswered block 2 (1), its
    // repeat (2), block 3 refused (3) and block 3 again (4). Silence leaves the device expecting
    // block 2, so the repeat is the copy it stores.
    if (e.number == 2 && e.count == 1) return "";  // the first copy is still on its way
    late_ack = e.number == 2 && e.count == 2;
    if (e.number == 3 && e.count == 3) return NAK;  // the next block arrives damaged
    return std::nullopt;
  };
  const auto receiver = fake.serial.on_transmit;
  fake.serial.on_transmit = [&](uint8_t byte) {
    receiver(byte);
    if (!late_ack) return;
    // Cleared before scheduling, so the second ACK is sent once, 5 ms after the byte that
    // completed the repeated block, behind the ACK the device gave at once.
    late_ack = false;
    fake.serial.ArriveAt(fake.clock.NowNs() + 5 * fake::kMs, std::string(1, kAck));
  };
  EXPECT_EQ(Run("A.TXT"), core::kSuccess);
  std::vector<int> numbers;
  for (const Event& e : device.events) {
    if (e.kind == Kind::kData) numbers.push_back(e.number);
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 2, 3, 3}));
  ASSERT_EQ(device.files.size(), 1u);
  EXPECT_EQ(device.files[0].data.substr(0, 3000), data);
}

// The failure table of the batch send: device behaviour -> bytes on the line and result.
struct SendFailure {
  const char* what;
  const char* pattern;
  std::string request;  // the first start request
  // Null leaves every event to the device's default answer.
  std::function<std::optional<std::string>(const Event&)> answer;
  std::string sent;
  uint8_t result;
};

const std::string kData = Pattern(100, 8);
// These depend on kNowText and kData, which are initialized first because they stand earlier in
// the same file. D is a single SOH block: 100 bytes and 28 of filler.
const std::string H = HeaderOf("A.TXT", 100), D = DataBlocks(kData), X = CancelBytes();

// Gives the same reply to every event of the kind, repeats included, which is what drives the
// sender to its retry limit. Other kinds get the default answer.
std::optional<std::string> On(Kind kind, const Event& e, std::string reply) {
  if (e.kind == kind) return reply;
  return std::nullopt;
}

// A refused header or block goes out 6 times in all, a refused EOT 5 times. Failures before the
// header is acknowledged, and at the EOT, end with one cancel sequence; failures while waiting for
// the data request or sending a block end with two. One CAN in answer to a block only repeats it,
// and the second ends the file. CANs before the header count as a pair even with "zz" between
// them.
std::vector<SendFailure> SendFailures() {
  // The lambdas copy these with [=], since they are called after this function has returned.
  const std::string can(1, kCan), ack(1, kAck);
  return {
      {"empty_pattern", "", "C", nullptr, "", core::kNoSuchFile},
      {"no_match", "*.NO", "C", nullptr, kEndHeader, core::kNoSuchFile},
      {"no_start_request", "A.TXT", "", nullptr, X, core::kFailed},
      {"nak_before_header", "A.TXT", NAK, nullptr, X, core::kFailed},
      {"can_can_before_header", "A.TXT", can + "zz" + can, nullptr, X, core::kFailed},
      {"one_can_before_header", "A.TXT", can + "C", nullptr, H + D + EOT + kEndHeader,
       core::kSuccess},
      {"can_can_before_data", "A.TXT", "C",
       [=](const Event& e) { return On(Kind::kHeader, e, ack + can + can); }, H + X + X,
       core::kFailed},
      {"can_after_header", "A.TXT", "C", [=](const Event& e) { return On(Kind::kHeader, e, can); },
       H + X, core::kFailed},
      {"header_not_acknowledged", "A.TXT", "C",
       [=](const Event& e) { return On(Kind::kHeader, e, NAK); }, Repeat(H, 6) + X, core::kFailed},
      {"no_start_request_before_data", "A.TXT", "C",
       [=](const Event& e) { return On(Kind::kHeader, e, ack); }, H + X + X, core::kFailed},
      {"block_not_acknowledged", "A.TXT", "C",
       [=](const Event& e) { return On(Kind::kData, e, NAK); }, H + Repeat(D, 6) + X + X,
       core::kFailed},
      {"second_can_for_a_block", "A.TXT", "C",
       [=](const Event& e) { return On(Kind::kData, e, can); }, H + D + D + X + X, core::kFailed},
      {"eot_not_acknowledged", "A.TXT", "C", [=](const Event& e) { return On(Kind::kEot, e, NAK); },
       H + D + Repeat(EOT, 5) + X, core::kFailed},
      {"block_time_out_gets_a_nak_and_a_repeat", "A.TXT", "C",
       [=](const Event& e) -> std::optional<std::string> {
         // Only the first copy is left unanswered. The sender then puts a NAK on the line ahead of
         // the repeat; the device logs it as kOther and stays in the data phase.
         if (e.kind == Kind::kData && e.count == 0) return "";
         return std::nullopt;
       },
       H + D + NAK + D + EOT + kEndHeader, core::kSuccess},
  };
}

struct SendFailureTest : SendTest, ::testing::WithParamInterface<SendFailure> {};

TEST_P(SendFailureTest, SendsWhatTheTableSays) {
  const SendFailure& c = GetParam();
  // The file exists in every case, so empty_pattern and no_match fail because of the pattern, not
  // an empty disk.
  dos.Add("A.TXT", kData);
  device.header_request = c.request;
  device.answer = c.answer;
  EXPECT_EQ(Run(c.pattern), c.result);
  EXPECT_EQ(fake.serial.sent, c.sent);
  EXPECT_EQ(context.link.ReceiveTimeout, 90);
  EXPECT_FALSE(transfer.TransferFile) << "the file is closed on every way out";
}

// The what text becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SendFailureTest, ::testing::ValuesIn(SendFailures()),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace torbel::ymodem::testing
