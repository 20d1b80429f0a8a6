// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include "tests/ymodem/ymodem_fixture.h"
#include "tests/ymodem/ymodem_script.h"
#include "ymodem/ymodem.h"

namespace torbel::ymodem::testing {
namespace {

using namespace std::string_literals;

// Runs BatchReceive against a scripted sending device and checks the bytes sent back, the result
// and the files left in MemoryDos. A step pairs a byte awaited from the receiver with the device's
// reply, an empty reply being silence. A file runs through an invitation C, its header and ACK, a
// start request C, data blocks with their ACKs, and an EOT with its own. The tables vary this with
// damaged blocks, noise, stopped senders and DOS failures. A file takes its name only when
// complete, and a failed receive leaves what was there before.
const std::string C = "C";
const std::string ACK(1, kAck), NAK(1, kNak), EOT(1, kEot), CAN2(2, kCan);
// The literal is split after the zero because \010 would be read as one octal escape, and the s
// suffix keeps the text beyond the zero. The fields after the name are the size, 1000, and the
// time, noon on 29 February 1996.
const std::string kHeaderA = HeaderBlock(
    "A.TXT\0"
    "1000 6115312500"s);
const std::string kEnd = HeaderBlock("");
const std::string kData1 = Pattern(1024, 1);
const std::string kBlock1 = Block(kStx, 1, kData1);

std::string Corrupt(std::string block) {
  // Flipping one bit of the last byte spoils the check value alone: length, number and data stay
  // right. The block must not be empty.
  block[block.size() - 1] ^= 0x01;
  return block;
}

// A.TXT of 128 `data` bytes whose sender leaves four 'C' requests unanswered and sends the data
// with the 8-bit checksum on the NAK that follows, up to the acknowledged end of the file.
std::vector<Step> ChecksumFileSteps(const std::string& data) {
  // The first C invites the header; the four after its ACK are start requests met with silence.
  // The false argument builds the block with the checksum. The last step takes the ACK of the EOT,
  // so that a step for the next invitation can be appended.
  return {{'C', HeaderBlock("A.TXT\0"
                            "128"s)},
          {kAck, ""},
          {'C', ""},
          {'C', ""},
          {'C', ""},
          {'C', ""},
          {kNak, Block(kSoh, 1, data, false)},
          {kAck, EOT},
          {kAck, ""}};
}

struct ReceiveTest : YmodemTest {
  uint8_t Run(std::vector<Step> steps) {
    // The device lives only for this call; what the tests look at afterwards is held by the
    // fixture's serial line, DOS and console.
    ScriptedDevice device(fake.serial, std::move(steps));
    return BatchReceive(context, transfer);
  }
  // No file of the batch other than `names` is left behind, temporary ones included.
  void ExpectOnlyFiles(std::vector<std::string> names) {
    // The map yields its keys sorted, so the names must be given in that order and in upper case,
    // whatever the order of receipt. The count is checked as well because a working file's data do
    // not appear among the keys.
    std::vector<std::string> keys;
    for (const auto& [key, file] : dos.files) keys.push_back(key);
    EXPECT_EQ(keys, names);
    EXPECT_EQ(dos.working_files, 0);
  }
};

TEST_F(ReceiveTest, OneFileIsCutToItsSizeDatedAndTheBatchEndsAtTheEmptyHeader) {
  context.options.Verbose = 1;
  const uint8_t result =
      Run({{'C', kHeaderA}, {kAck, ""}, {'C', kBlock1}, {kAck, EOT}, {kAck, ""}, {'C', kEnd}});
  EXPECT_EQ(result, core::kSuccess);
  // In turn: invitation, ACK of the header, start request, ACK of the block, ACK of the EOT, next
  // invitation, ACK of the empty header.
  EXPECT_EQ(fake.serial.sent, C + ACK + C + ACK + ACK + C + ACK);
  // The block holds 1024 bytes, so the last 24 lie beyond the declared size and are cut.
  EXPECT_EQ(dos.Content("A.TXT"), kData1.substr(0, 1000));
  EXPECT_EQ(dos.Find("A.TXT")->date, (16 << 9) | (2 << 5) | 29);
  EXPECT_EQ(dos.Find("A.TXT")->time, 12 << 11);
  EXPECT_EQ(fake.console.output, "Receiving A.TXT\n100%\rDone.\n");
  // The waits between files are shorter, so this shows that the link has its own 90 ticks back.
  EXPECT_EQ(context.link.ReceiveTimeout, 90);
  ExpectOnlyFiles({"A.TXT"});
}

TEST_F(ReceiveTest, SeveralFilesOfEverySizeKeepTheirBytes) {
  // 1100 is 1024 + 76, so its last 128-byte block needs 52 bytes of filler; 2148 is 2 * 1024 + 100
  // and needs 28.
  const std::string b = Pattern(1100, 2), d = Pattern(2048 + 100, 4);
  std::vector<Step> steps = {// no size: every received byte stays, filler included
                             {'C', HeaderBlock("B.BIN\0\0"s)},
                             {kAck, ""},
                             {'C', Block(kStx, 1, b.substr(0, 1024))},
                             {kAck, Block(kSoh, 2, b.substr(1024) + std::string(52, 0x1A))},
                             {kAck, EOT},
                             {kAck, ""},
                             // size 0 and no data at all
                             {'C', HeaderBlock("E.BIN\0"
                                               "0"s)},
                             {kAck, ""},
                             {'C', EOT},
                             {kAck, ""},
                             {'C', HeaderBlock("D.BIN\0"
                                               "2148"s)},
                             {kAck, ""},
                             {'C', Block(kStx, 1, d.substr(0, 1024))},
                             {kAck, Block(kStx, 2, d.substr(1024, 1024))},
                             {kAck, Block(kSoh, 3, d.substr(2048) + std::string(28, 0x1A))},
                             {kAck, EOT},
                             {kAck, ""},
                             {'C', kEnd}};
  EXPECT_EQ(Run(steps), core::kSuccess);
  // Without a size, filler cannot be told from data, so B.BIN keeps 1152 bytes, while D.BIN is cut
  // to its 2148.
  EXPECT_EQ(dos.Content("B.BIN"), b + std::string(52, 0x1A));
  EXPECT_EQ(dos.Content("D.BIN"), d);
  EXPECT_EQ(dos.Content("E.BIN"), "");
  ExpectOnlyFiles({"B.BIN", "D.BIN", "E.BIN"});
}

TEST_F(ReceiveTest, EotWhereAHeaderIsExpectedEndsWithoutAck) {
  EXPECT_EQ(Run({{'C', EOT}}), core::kSuccess);
  EXPECT_EQ(fake.serial.sent, C);
}

TEST_F(ReceiveTest, AnEmptyFirstHeaderIsAcknowledgedAndCreatesNothing) {
  EXPECT_EQ(Run({{'C', kEnd}}), core::kSuccess);
  EXPECT_EQ(fake.serial.sent, C + ACK);
  ExpectOnlyFiles({});
}

TEST_F(ReceiveTest, ABlockRepeatedAfterALostAckIsAcknowledgedAndStoredOnce) {
  const std::string second = Pattern(1024, 9);
  EXPECT_EQ(Run({{'C', kHeaderA},
                 {kAck, ""},
                 {'C', kBlock1},
                 {kAck, kBlock1},
                 {kAck, Block(kStx, 2, second)},
                 {kAck, EOT},
                 {kAck, ""},
                 {'C', kEnd}}),
            core::kSuccess);
  // The repeat carries number 1 where 2 is expected, the mark of a lost ACK. It has to be
  // acknowledged again, or the device could not go on to block 2.
  EXPECT_EQ(fake.serial.sent, C + ACK + C + ACK + ACK + ACK + ACK + C + ACK);
  EXPECT_EQ(dos.Content("A.TXT"), (kData1 + second).substr(0, 1000));
}

TEST_F(ReceiveTest, ARepeatedHeaderBlockNeverEndsUpInTheFile) {
  // No size is declared, so no cut at the end could hide header bytes stored in the file.
  const std::string header = HeaderBlock("A.TXT\0"s);
  EXPECT_EQ(Run({{'C', header},
                 {kAck, ""},
                 {'C', header},
                 {kAck, kBlock1},
                 {kAck, EOT},
                 {kAck, ""},
                 {'C', kEnd}}),
            core::kSuccess);
  EXPECT_EQ(dos.Content("A.TXT"), kData1);
}

TEST_F(ReceiveTest, AfterFourUnansweredCRequestsTheDataComeWithTheChecksum) {
  const std::string data = Pattern(128, 5);
  std::vector<Step> steps = ChecksumFileSteps(data);
  steps.push_back({'C', kEnd});
  EXPECT_EQ(Run(steps), core::kSuccess);
  // The C requests ask for CRC-16 and the NAK after them for the checksum. The next invitation is
  // a C again, so the fallback lasts for one file.
  EXPECT_EQ(fake.serial.sent, C + ACK + "CCCC" + NAK + ACK + ACK + C + ACK);
  EXPECT_EQ(dos.Content("A.TXT"), data);
}

// In verbose mode the file whose data came with the checksum is named; the next file of the
// batch, with CRC-16 again, is not. Without verbose mode nothing is printed.
TEST_F(ReceiveTest, AFileWhoseDataCameWithTheChecksumIsNamedInVerboseMode) {
  const std::string data = Pattern(128, 5);
  for (const uint8_t verbose : {1, 0}) {
    SCOPED_TRACE(verbose);
    // Both rounds share one fixture, so the output and files of the first must go before the
    // second is judged.
    fake.console.output.clear();
    dos.files.clear();
    context.options.Verbose = verbose;
    std::vector<Step> steps = ChecksumFileSteps(data);
    // B.TXT answers its first start request and therefore comes with CRC-16.
    steps.insert(steps.end(), {{'C', HeaderBlock("B.TXT\0"
                                                 "128"s)},
                               {kAck, ""},
                               {'C', Block(kSoh, 1, data)},
                               {kAck, EOT},
                               {kAck, ""},
                               {'C', kEnd}});
    EXPECT_EQ(Run(steps), core::kSuccess);
    EXPECT_EQ(dos.Content("A.TXT"), data);
    EXPECT_EQ(dos.Content("B.TXT"), data);
    EXPECT_EQ(fake.console.output,
              verbose == 0 ? ""
                           : "Receiving A.TXT\n"
                             "A.TXT comes with the 8-bit checksum: a damaged block is caught less "
                             "surely than with CRC-16\n"
                             "100%\rDone.\nReceiving B.TXT\n100%\rDone.\n");
  }
}

TEST_F(ReceiveTest, ABadBlockIsRejectedAndItsRepeatTakenAsNew) {
  // Number 1 needs the complement 0xFE. Data and CRC stay intact behind the 0xFF, so the block is
  // rejected for its number field alone.
  const std::string bad_complement = "\x02\x01\xFF"s + kBlock1.substr(3);
  EXPECT_EQ(Run({{'C', kHeaderA},
                 {kAck, ""},
                 {'C', Corrupt(kBlock1)},
                 {kNak, bad_complement},
                 {kNak, kBlock1},
                 {kAck, EOT},
                 {kAck, ""},
                 {'C', kEnd}}),
            core::kSuccess);
  EXPECT_EQ(fake.serial.sent, C + ACK + C + NAK + NAK + ACK + ACK + C + ACK);
  EXPECT_EQ(dos.Content("A.TXT"), kData1.substr(0, 1000));
}

TEST_F(ReceiveTest, ALongNameIsKeptWholeAndAnOverlongTimeFieldLeavesTheReceiveTime) {
  const std::string name = "A-NAME-OF-MORE-THAN-TWENTY-CHARACTERS.TXT";
  // 25 digits are far more than the eleven a 32-bit time can need. The time is passed over, but
  // the size 5 before it still counts and cuts the 128 bytes to five.
  EXPECT_EQ(Run({{'C', HeaderBlock(name + '\0' + "5 " + std::string(25, '7'))},
                 {kAck, ""},
                 {'C', Block(kSoh, 1, std::string(128, 'x'))},
                 {kAck, EOT},
                 {kAck, ""},
                 {'C', kEnd}}),
            core::kSuccess);
  EXPECT_STREQ(transfer.TransferName, name.c_str());
  ASSERT_NE(dos.Find(name), nullptr);
  EXPECT_EQ(dos.Content(name), "xxxxx");
  EXPECT_EQ(dos.Find(name)->date, MemoryDos::kNowDate);
  EXPECT_EQ(dos.Find(name)->time, MemoryDos::kNowTime);
}

TEST_F(ReceiveTest, TimesComeFromEachFilesOwnHeaderOrTheReceiveTime) {
  const std::string block = Block(kSoh, 1, std::string(128, 'x'));
  EXPECT_EQ(Run({{'C', HeaderBlock("T1\0"
                                   "1 6262324400"s)},
                 {kAck, ""},
                 {'C', block},
                 {kAck, EOT},
                 {kAck, ""},
                 {'C', HeaderBlock("T2\0"
                                   "1"s)},
                 {kAck, ""},
                 {'C', block},
                 {kAck, EOT},
                 {kAck, ""},
                 {'C', HeaderBlock("T3\0"
                                   "1 \0"s)},
                 {kAck, ""},
                 {'C', block},
                 {kAck, EOT},
                 {kAck, ""},
                 {'C', kEnd}}),
            core::kSuccess);
  // T1's text is 1 January 1997. What separates T3 from T2 is the space after the size: it opens a
  // time field, and the empty field reads as 0, which is 1970 or 118 in the year field.
  EXPECT_EQ(dos.Find("T1")->date, (17 << 9) | (1 << 5) | 1);
  EXPECT_EQ(dos.Find("T2")->date, MemoryDos::kNowDate) << "no time field: the receive time";
  EXPECT_EQ(dos.Find("T2")->time, MemoryDos::kNowTime);
  EXPECT_EQ(dos.Find("T3")->date, (118 << 9) | (1 << 5) | 1) << "an empty time is 0 seconds";
}

TEST_F(ReceiveTest, ACompletedFileReplacesTheOldOne) {
  dos.Add("A.TXT", "old");
  EXPECT_EQ(
      Run({{'C', kHeaderA}, {kAck, ""}, {'C', kBlock1}, {kAck, EOT}, {kAck, ""}, {'C', kEnd}}),
      core::kSuccess);
  EXPECT_EQ(dos.Content("A.TXT"), kData1.substr(0, 1000));
  ExpectOnlyFiles({"A.TXT"});
}

TEST_F(ReceiveTest, AReadOnlyFileIsNotReplaced) {
  dos.Add("A.TXT", "old", MemoryDos::kNowDate, MemoryDos::kNowTime, platform::kAttrReadOnly);
  EXPECT_EQ(Run({{'C', kHeaderA}}), core::kFailed);
  // The working file is refused for a read-only target before the header is acknowledged, so the
  // cancel bytes stand where the ACK would.
  EXPECT_EQ(fake.serial.sent, C + CancelBytes());
  EXPECT_EQ(dos.Content("A.TXT"), "old");
  ExpectOnlyFiles({"A.TXT"});
}

TEST_F(ReceiveTest, AFileNamedLikeTheTemporaryIsReceivedUnderItsOwnName) {
  dos.Add("TORBELYR.$$$", "old");
  EXPECT_EQ(Run({{'C', HeaderBlock("TORBELYR.$$$\0"s)},
                 {kAck, ""},
                 {'C', kBlock1},
                 {kAck, EOT},
                 {kAck, ""},
                 {'C', kEnd}}),
            core::kSuccess);
  EXPECT_EQ(dos.Content("TORBELYR.$$$"), kData1);
  ExpectOnlyFiles({"TORBELYR.$$$"});
}

TEST_F(ReceiveTest, AfterACompletedFileTheInvitationsWaitEighteenTicksEach) {
  const uint8_t result = Run({{'C', kHeaderA}, {kAck, ""}, {'C', kBlock1}, {kAck, EOT}});
  EXPECT_EQ(result, core::kFailed);
  // The script ends at the EOT, so the invitations for a next file meet silence: ten of them, then
  // the cancel bytes.
  EXPECT_EQ(fake.serial.sent, C + ACK + C + ACK + ACK + std::string(10, 'C') + CancelBytes());
  // ten waits of 18 ticks, then the cancel sequence's 90 quiet ticks
  EXPECT_EQ(platform::TicksAt(fake.clock.NowNs()), 10u * 18 + 90);
  EXPECT_EQ(context.link.ReceiveTimeout, 90);
  EXPECT_EQ(dos.Content("A.TXT"), kData1.substr(0, 1000)) << "a completed file stays";
}

// A device whose sender stops mid-file and which then sends an enquiry every two seconds, as a
// device back at its prompt does: the receive ends within a minute and keeps nothing.
struct StoppedSenderCase {
  const char* what;
  std::string last;  // what the device sent after the first block's ACK
};

struct ReceiveStoppedSenderTest : ReceiveTest, ::testing::WithParamInterface<StoppedSenderCase> {};

TEST_P(ReceiveStoppedSenderTest, EnquiriesEveryTwoSecondsEndTheReceiveWithinAMinute) {
  const std::string header = HeaderBlock(
      "A.TXT\0"
      "5000"s);
  // 5000 bytes are declared and one whole block comes, so the receiver still expects data when the
  // script runs out.
  ScriptedDevice device(fake.serial, {{'C', header}, {kAck, ""}, {'C', kBlock1 + GetParam().last}});
  uint64_t stopped = 0;
  // The script's handler is copied before it is replaced, because the new one passes each byte on
  // to it.
  const auto script = fake.serial.on_transmit;
  fake.serial.on_transmit = [&](uint8_t byte) {
    script(byte);
    // The device has stopped once its third step is done. The test for 0 lets this happen once, so
    // later transmissions do not start a second row of enquiries or move the starting time.
    if (stopped != 0 || device.StepsDone() != 3) return;
    stopped = fake.clock.NowNs();
    // 300 enquiries two seconds apart last ten minutes, far beyond the limit. A receiver that
    // began its wait anew at each of them would overrun the minute.
    for (int i = 1; i <= 300; ++i) fake.serial.ArriveAt(stopped + i * 2000 * fake::kMs, "\x05");
  };
  EXPECT_EQ(BatchReceive(context, transfer), core::kFailed);
  // If the sender had never reached its stop, the time check below would measure from 0 and prove
  // nothing.
  ASSERT_NE(stopped, 0u);
  EXPECT_LT(fake.clock.NowNs() - stopped, 60000 * fake::kMs);
  ExpectOnlyFiles({});
  EXPECT_EQ(context.link.ReceiveTimeout, 90);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveStoppedSenderTest,
    ::testing::Values(StoppedSenderCase{"after_a_block", ""},
                      StoppedSenderCase{"inside_a_block", Block(kStx, 2, kData1).substr(0, 500)}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// Noise that follows a damaged block (the rest of a block whose start was lost, bytes the line
// added) trickles in after it: the receiver lets the line fall quiet and answers once.
struct NoisyCase {
  const char* what;
  std::vector<Step> steps;
  // Steps count from 0: in the first case 2 is the damaged block sent for the start request.
  size_t noisy_step;  // the step whose reply the noise follows
  std::string sent;
};

std::vector<NoisyCase> NoisyCases() {
  const std::string header = HeaderBlock(
      "A.TXT\0"
      "2048"s);
  // Without its start byte this block begins with its number 2, which is also the value of STX. It
  // still looks like the start of a block, but with each field one place off.
  const std::string block2 = Block(kStx, 2, kData1);
  return {
      {"damaged_data_block",
       {{'C', header},
        {kAck, ""},
        {'C', Corrupt(kBlock1)},
        {kNak, kBlock1},
        {kAck, block2},
        {kAck, EOT},
        {kAck, ""},
        {'C', kEnd}},
       2,
       C + ACK + C + NAK + ACK + ACK + ACK + C + ACK},
      {"damaged_header",
       {{'C', Corrupt(header)},
        {kNak, header},
        {kAck, ""},
        {'C', kBlock1},
        {kAck, block2},
        {kAck, EOT},
        {kAck, ""},
        {'C', kEnd}},
       0,
       C + NAK + ACK + C + ACK + ACK + ACK + C + ACK},
      {"lost_start_byte",
       {{'C', header},
        {kAck, ""},
        {'C', kBlock1},
        {kAck, block2.substr(1)},
        {kNak, block2},
        {kAck, EOT},
        {kAck, ""},
        {'C', kEnd}},
       3,
       C + ACK + C + ACK + NAK + ACK + ACK + C + ACK},
  };
}

struct ReceiveNoisyTest : ReceiveTest, ::testing::WithParamInterface<NoisyCase> {};

TEST_P(ReceiveNoisyTest, OneAnswerPerDamagedBlockOnceTheLineIsQuiet) {
  const NoisyCase& c = GetParam();
  ScriptedDevice device(fake.serial, c.steps);
  const auto script = fake.serial.on_transmit;
  fake.serial.on_transmit = [&](uint8_t byte) {
    // Comparing the count before and after tells that this very byte released the noisy reply.
    // Later bytes find a higher count, so the noise is sent once.
    const size_t before = device.StepsDone();
    script(byte);
    if (before != c.noisy_step || device.StepsDone() != c.noisy_step + 1) return;
    const uint64_t now = fake.clock.NowNs();
    // Thirty bytes, one millisecond apart, keep the line busy behind the damaged block. An answer
    // given at the first error would fall in the middle of them, and the rest could be taken for
    // the reply to it.
    for (int i = 1; i <= 30; ++i) fake.serial.ArriveAt(now + i * fake::kMs, "x");
  };
  EXPECT_EQ(BatchReceive(context, transfer), core::kSuccess);
  // The expected bytes hold a single NAK for the damaged block, however many noise bytes followed
  // it.
  EXPECT_EQ(fake.serial.sent, c.sent);
  EXPECT_EQ(dos.Content("A.TXT"), kData1 + kData1);
  ExpectOnlyFiles({"A.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveNoisyTest, ::testing::ValuesIn(NoisyCases()),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

struct EscapeCase {
  bool existed;
  std::string left;
};

struct ReceiveEscapeTest : ReceiveTest, ::testing::WithParamInterface<EscapeCase> {};

// An incomplete file never takes the name: where no file was, none is left; an earlier file
// stays as it was.
TEST_P(ReceiveEscapeTest, LeavingDuringTheDataLeavesOnlyWhatWasThereBefore) {
  if (GetParam().existed) dos.Add("A.TXT", "old");
  // The link gets the poller by address, so it must stay alive for the whole receive.
  EscapePoller poller(fake.console);
  context.link.SetKeyPoller(&poller);
  // By tick 40 block 1 is acknowledged and the receiver is waiting for what comes next. Escape
  // then leaves through an exception, so the cleanup cannot depend on the normal return.
  fake.console.TypeAt(fake::AtTick(40), "\x1b");
  // Block 1 already covers the 1000 declared bytes, but without an EOT the file is not complete
  // and does not take its name.
  EXPECT_THROW(Run({{'C', kHeaderA}, {kAck, ""}, {'C', kBlock1}}), server::ExitJump);
  EXPECT_EQ(dos.Content("A.TXT"), GetParam().left);
  if (GetParam().existed) {
    ExpectOnlyFiles({"A.TXT"});
  } else {
    ExpectOnlyFiles({});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveEscapeTest,
                         ::testing::Values(EscapeCase{false, "<none>"}, EscapeCase{true, "old"}));

// The failure table of the batch receive: device behaviour -> bytes on the line and result.
struct FailureCase {
  const char* what;
  std::vector<Step> steps;
  std::string sent;
  uint8_t result;
  bool file_created;  // whether the receive got as far as the file (then: gone again)
};

const std::string kBadHeader = Corrupt(kHeaderA);
const std::string kBadBlock = Corrupt(kBlock1);

// The rows show the limits. Ten invitations are sent, and a byte of noise uses one up just as
// silence does. The sixth bad block or header still gets its NAK and then the cancel bytes. Start
// requests are four C and six NAK, and when none is answered the receive ends without cancel
// bytes.
std::vector<FailureCase> FailureCases() {
  // A single CAN in answer to an invitation or a start request gives kCancelled, and nothing is
  // sent back. Two CANs after a header or data block give kFailed and are answered with this
  // sequence, even when they come among noise.
  const std::string cancel = CancelBytes();
  return {
      {"invitations_unanswered", {}, std::string(10, 'C') + cancel, core::kFailed, false},
      {"invitations_answered_with_noise", std::vector<Step>(12, Step{'C', "x"}),
       std::string(10, 'C') + cancel, core::kFailed, false},
      {"can_to_invitation", {{'C', std::string(1, kCan)}}, C, core::kCancelled, false},
      {"stx_for_header", {{'C', kBlock1}}, C + cancel, core::kFailed, false},
      {"can_can_after_bad_header",
       {{'C', kBadHeader}, {kNak, CAN2}},
       C + NAK + cancel,
       core::kFailed,
       false},
      {"sixth_bad_header",
       {{'C', kBadHeader},
        {kNak, kBadHeader},
        {kNak, kBadHeader},
        {kNak, kBadHeader},
        {kNak, kBadHeader},
        {kNak, kBadHeader}},
       C + Repeat(NAK, 6) + cancel,
       core::kFailed,
       false},
      {"garbage_after_bad_header_invites_again",
       {{'C', kBadHeader}, {kNak, "zz"}, {'C', std::string(1, kCan)}},
       C + NAK + C,
       core::kCancelled,
       false},
      {"can_to_start_request",
       {{'C', kHeaderA}, {kAck, ""}, {'C', std::string(1, kCan)}},
       C + ACK + C,
       core::kCancelled,
       true},
      {"start_requests_unanswered",
       {{'C', kHeaderA}, {kAck, ""}},
       C + ACK + "CCCC" + Repeat(NAK, 6),
       core::kFailed,
       true},
      {"sixth_rejected_block",
       {{'C', kHeaderA},
        {kAck, ""},
        {'C', kBadBlock},
        {kNak, kBadBlock},
        {kNak, kBadBlock},
        {kNak, kBadBlock},
        {kNak, kBadBlock},
        {kNak, kBadBlock}},
       C + ACK + C + Repeat(NAK, 6) + cancel,
       core::kFailed,
       true},
      // A block that is not stored is not acknowledged either.
      {"unexpected_block_number",
       {{'C', kHeaderA}, {kAck, ""}, {'C', Block(kStx, 3, kData1)}},
       C + ACK + C + cancel,
       core::kFailed,
       true},
      {"end_of_batch_header_in_the_middle_of_a_file",
       {{'C', HeaderBlock("A.TXT\0"
                          "2048"s)},
        {kAck, ""},
        {'C', kBlock1},
        {kAck, kEnd}},
       C + ACK + C + ACK + cancel,
       core::kFailed,
       true},
      // The device gives up after a damaged block: its CANs come among the noise.
      {"can_can_after_a_damaged_block",
       {{'C', kHeaderA}, {kAck, ""}, {'C', kBadBlock + "zz" + CAN2}},
       C + ACK + C + cancel,
       core::kFailed,
       true},
      {"can_can_after_a_damaged_header",
       {{'C', kBadHeader + CAN2}},
       C + cancel,
       core::kFailed,
       false},
      {"can_can_for_next_block",
       {{'C', kHeaderA}, {kAck, ""}, {'C', kBlock1}, {kAck, CAN2}},
       C + ACK + C + ACK + cancel,
       core::kFailed,
       true},
  };
}

struct ReceiveFailureTest : ReceiveTest, ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReceiveFailureTest, SendsWhatTheTableSaysAndLeavesNoPartialFile) {
  const FailureCase& c = GetParam();
  EXPECT_EQ(Run(c.steps), c.result);
  EXPECT_EQ(fake.serial.sent, c.sent);
  // No row brings a file to its end, so the DOS must be empty again, placeholder and working file
  // included.
  ExpectOnlyFiles({});
  EXPECT_EQ(context.link.ReceiveTimeout, 90);
}

TEST_P(ReceiveFailureTest, KeepsTheFileThatExistedBefore) {
  const FailureCase& c = GetParam();
  // The target exists this time, so no placeholder is made for it, and ending the working file
  // must leave the old entry alone.
  dos.Add("A.TXT", "old");
  EXPECT_EQ(Run(c.steps), c.result);
  EXPECT_EQ(dos.Content("A.TXT"), "old");
  ExpectOnlyFiles({"A.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Table, ReceiveFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// The DOS failures, each after a good header and one good block.
struct DosFailure {
  const char* what;
  // A plain function pointer is enough, since the lambdas in the table capture nothing and get the
  // DOS as their argument.
  void (*arrange)(MemoryDos&);
  std::string sent;
  uint8_t result;
};

struct ReceiveDosFailureTest : ReceiveTest, ::testing::WithParamInterface<DosFailure> {};

TEST_P(ReceiveDosFailureTest, CancelsAndDeletesTheFile) {
  GetParam().arrange(dos);
  // The script is that of a good receive, so it is the arranged failure alone that cuts it short.
  EXPECT_EQ(
      Run({{'C', kHeaderA}, {kAck, ""}, {'C', kBlock1}, {kAck, EOT}, {kAck, ""}, {'C', kEnd}}),
      GetParam().result);
  EXPECT_EQ(fake.serial.sent, GetParam().sent);
  ExpectOnlyFiles({});
}

// The place of the cancel bytes shows where each failure is met: creation before the ACK of the
// header, writing before the ACK of the block, and close, cut and rename after the ACK of the EOT.
// Failed creation gives kFailed; the failures after it give kIncomplete.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveDosFailureTest,
    ::testing::Values(DosFailure{"cannot_create", [](MemoryDos& d) { d.fail_create = true; },
                                 C + CancelBytes(), core::kFailed},
                      DosFailure{"short_write", [](MemoryDos& d) { d.faults.write_limit = 1000; },
                                 C + ACK + C + CancelBytes(), core::kIncomplete},
                      // a buffered stream takes the block and fails only at its flush
                      DosFailure{"short_write_seen_at_flush",
                                 [](MemoryDos& d) {
                                   // 1000 is 24 bytes less than the block. With buffering the
                                   // write itself seems to succeed, so the receiver has to flush a
                                   // block before answering it, or it would acknowledge bytes that
                                   // were never stored.
                                   d.faults.write_limit = 1000;
                                   d.faults.buffered_writes = true;
                                 },
                                 C + ACK + C + CancelBytes(), core::kIncomplete},
                      DosFailure{"close_fails", [](MemoryDos& d) { d.faults.fail_close = true; },
                                 C + ACK + C + ACK + ACK + CancelBytes(), core::kIncomplete},
                      DosFailure{"cut_fails", [](MemoryDos& d) { d.faults.fail_set_length = true; },
                                 C + ACK + C + ACK + ACK + CancelBytes(), core::kIncomplete},
                      DosFailure{"rename_fails", [](MemoryDos& d) { d.fail_rename = true; },
                                 C + ACK + C + ACK + ACK + CancelBytes(), core::kIncomplete}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(ReceiveTest, AShortWriteIsSeenAtTheBlockThatMeetsItAndNoLaterBlockIsAcknowledged) {
  // The limit is 2058 bytes: two blocks and 10 bytes of the third. Buffering hides the failure
  // until the flush, yet the cancel bytes must come at block 3, so the step with block 4 is not
  // reached.
  dos.faults.write_limit = 2 * 1024 + 10;
  dos.faults.buffered_writes = true;
  dos.Add("A.TXT", "old");
  const std::string header = HeaderBlock(
      "A.TXT\0"
      "5000"s);
  EXPECT_EQ(Run({{'C', header},
                 {kAck, ""},
                 {'C', kBlock1},
                 {kAck, Block(kStx, 2, kData1)},
                 {kAck, Block(kStx, 3, kData1)},
                 {kAck, Block(kStx, 4, kData1)}}),
            core::kIncomplete);
  EXPECT_EQ(fake.serial.sent, C + ACK + C + ACK + ACK + CancelBytes());
  EXPECT_EQ(dos.Content("A.TXT"), "old");
  ExpectOnlyFiles({"A.TXT"});
}

TEST_F(ReceiveTest, ANameThatCannotBeCreatedIsRefusedBeforeItsHeaderIsAcknowledged) {
  // Only the creation of this one name fails, so A.TXT is received in full before the failure is
  // met.
  dos.uncreatable.insert("B.TXT");
  const std::string header_b = HeaderBlock(
      "B.TXT\0"
      "5"s);
  EXPECT_EQ(
      Run({{'C', kHeaderA}, {kAck, ""}, {'C', kBlock1}, {kAck, EOT}, {kAck, ""}, {'C', header_b}}),
      core::kFailed);
  // The second invitation is followed by the cancel bytes with no ACK between, so the device does
  // not start on the data of B.TXT.
  EXPECT_EQ(fake.serial.sent, C + ACK + C + ACK + ACK + C + CancelBytes());
  EXPECT_EQ(dos.Content("A.TXT"), kData1.substr(0, 1000)) << "the completed file stays";
  ExpectOnlyFiles({"A.TXT"});
}

// A header's size is not trusted: data short of it make an incomplete file, never one filled up
// with bytes the device did not send.
struct DeclaredSizeCase {
  const char* what;
  std::string size;
  size_t data;  // bytes sent, in 1024-byte blocks and a 128-byte tail
  uint8_t result;
};

struct ReceiveDeclaredSizeTest : ReceiveTest, ::testing::WithParamInterface<DeclaredSizeCase> {};

TEST_P(ReceiveDeclaredSizeTest, DataShortOfTheSizeLeaveTheEarlierFile) {
  const DeclaredSizeCase& c = GetParam();
  dos.Add("A.TXT", "old");
  const std::string data = Pattern(c.data, 3);
  // The size is joined at run time, so its digits cannot merge with the zero into an escape.
  std::vector<Step> steps = {{'C', HeaderBlock("A.TXT\0"s + c.size)}, {kAck, ""}};
  // The first block answers the start request, and so does the EOT when there are no data;
  // whatever follows answers an ACK.
  char start = 'C';
  uint8_t number = 1;
  for (size_t at = 0; at < c.data; ++number) {
    // c.data must be made up of whole 1024-byte and 128-byte blocks: 2048 gives two long ones and
    // 128 a short one. A smaller rest would leave a block underfilled.
    const size_t length = c.data - at >= 1024 ? 1024 : 128;
    steps.push_back({start, Block(length == 1024 ? kStx : kSoh, number, data.substr(at, length))});
    start = kAck;
    at += length;
  }
  steps.push_back({start, EOT});
  steps.push_back({kAck, ""});
  steps.push_back({'C', kEnd});
  EXPECT_EQ(Run(steps), c.result);
  // number ends one past the last block, so number - 1 is the count of data ACKs: 2 for 2048
  // bytes, 0 for none.
  const std::string acks = Repeat(ACK, static_cast<int>(number - 1));
  // The data are measured against the size before the EOT is answered. Enough of them earn the ACK
  // and are then cut, as 2048 bytes to 2000; too few get the cancel bytes where the ACK would be.
  if (c.result == core::kSuccess) {
    EXPECT_EQ(fake.serial.sent, C + ACK + C + acks + ACK + C + ACK);
    EXPECT_EQ(dos.Content("A.TXT"), data.substr(0, std::stoul(c.size)));
  } else {
    EXPECT_EQ(fake.serial.sent, C + ACK + C + acks + CancelBytes()) << "the EOT is not accepted";
    EXPECT_EQ(dos.Content("A.TXT"), "old");
  }
  ExpectOnlyFiles({"A.TXT"});
}

// 2049 and 2048 against the same 2048 bytes mark the edge: one missing byte is enough to refuse
// the file. A size of -5 is expected to be one that an empty transfer does not meet, not a size of
// 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveDeclaredSizeTest,
    ::testing::Values(DeclaredSizeCase{"minus_five_and_no_data", "-5", 0, core::kIncomplete},
                      DeclaredSizeCase{"four_gib_and_no_data", "4294967295", 0, core::kIncomplete},
                      DeclaredSizeCase{"eot_before_the_size", "300", 128, core::kIncomplete},
                      DeclaredSizeCase{"one_byte_short", "2049", 2048, core::kIncomplete},
                      DeclaredSizeCase{"exactly_the_size", "2048", 2048, core::kSuccess},
                      DeclaredSizeCase{"cut_to_the_size", "2000", 2048, core::kSuccess}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace torbel::ymodem::testing
