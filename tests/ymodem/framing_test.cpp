// SPDX-License-Identifier: GPL-3.0-or-later
#include "ymodem/framing.h"

#include <string>

#include "tests/ymodem/ymodem_fixture.h"

namespace torbel::ymodem::testing {
namespace {

// Checks the block format from the bottom up: the CRC table, the CRC and checksum built over data,
// the receiving and sending of a block's body, and the cancelling of a transfer. Expected CRCs
// come from ReferenceCrc, a separate calculation, and expected bytes from Block, whose first three
// are cut off because the body functions handle only data and check value. Time is the fake
// clock's, so timeouts are checked to the tick.
TEST(CrcTable, HoldsTheCrcOfEachSingleByte) {
  EXPECT_EQ(protocol::CrcTable[0], 0x0000);
  EXPECT_EQ(protocol::CrcTable[1], 0x1021);
  EXPECT_EQ(protocol::CrcTable[255], 0x1EF0);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(protocol::CrcTable[i], ReferenceCrc(std::string(1, static_cast<char>(i)))) << i;
  }
}

TEST(Crc16, MatchesTheCheckValuesOfXmodem) {
  const std::string digits = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x31C3);
  // The register starts at 0, so zero bytes leave it at 0; any other start value would show up
  // here.
  const std::string nuls(128, '\0');
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(nuls.data()), 128), 0x0000);
  const std::string data = Pattern(1024);
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(data.data()), 1024), ReferenceCrc(data));
}

// Crc16 folds eight bytes at a time and the rest one by one: every length around the group
// size, from every start within a group, with bytes that set the register's high bits.
TEST(Crc16, MatchesTheBitwiseCrcAtEveryLengthAndStart) {
  // 1100 bytes cover the largest start and length together, 7 + 1024 = 1031. With fewer, substr
  // would quietly shorten the data and the longest lengths would go untested.
  const std::string patterned = Pattern(1100, 3);
  const std::string ones(1100, '\xff');
  for (const std::string* bytes : {&patterned, &ones}) {
    for (size_t start = 0; start < 8; ++start) {
      for (size_t length : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 127u, 128u, 1023u, 1024u}) {
        const std::string_view data = std::string_view(*bytes).substr(start, length);
        EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                  ReferenceCrc(data))
            << "start " << start << ", length " << length;
      }
    }
  }
}

TEST(Checksum, IsTheSumModulo256) {
  const std::string filler(128, 0x1A);
  // 128 times 0x1A is 3328, exactly 13 times 256, so the sum wraps to 0. Below, 1 + 2 + 255 = 258
  // leaves 2.
  EXPECT_EQ(Checksum(reinterpret_cast<const uint8_t*>(filler.data()), 128), 0x00);
  const std::string bytes = "\x01\x02\xff";
  EXPECT_EQ(Checksum(reinterpret_cast<const uint8_t*>(bytes.data()), 3), 0x02);
}

struct BodyCase {
  const char* what;
  bool crc;
  // Counted from the end: with a CRC the body is 130 bytes, so 1 loses the second CRC byte, 2
  // loses both and 50 leaves 80 data bytes.
  size_t drop;  // bytes of the block (data + check) not sent
  int corrupt;  // index of a data byte changed after the check was computed, or -1
  uint8_t result;
};

struct ReceiveBodyTest : YmodemTest, ::testing::WithParamInterface<BodyCase> {};

TEST_P(ReceiveBodyTest, ReportsGoodTimedOutOrWrongCheck) {
  const BodyCase& c = GetParam();
  const std::string data = Pattern(128, 7);
  std::string body = Block(kSoh, 1, data, c.crc).substr(3);
  // The check value was computed over the unchanged data, so one flipped bit has to give kFailed,
  // not a timeout.
  if (c.corrupt >= 0) body[c.corrupt] ^= 0x40;
  body.resize(body.size() - c.drop);
  fake.serial.Arrive(body);
  uint8_t buffer[128] = {};
  EXPECT_EQ(ReceiveBlockBody(context, c.crc, buffer, 128), c.result);
  // After a failure nothing is said about the buffer, which may be partly filled.
  if (c.result == kBodyGood) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 128), data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveBodyTest,
    ::testing::Values(BodyCase{"crc good", true, 0, -1, kBodyGood},
                      BodyCase{"checksum good", false, 0, -1, kBodyGood},
                      BodyCase{"crc data wrong", true, 0, 5, core::kFailed},
                      BodyCase{"checksum data wrong", false, 0, 127, core::kFailed},
                      BodyCase{"no second crc byte", true, 1, -1, kBodyTimedOut},
                      BodyCase{"no first check byte", true, 2, -1, kBodyTimedOut},
                      BodyCase{"no checksum byte", false, 1, -1, kBodyTimedOut},
                      BodyCase{"data cut short", true, 50, -1, kBodyTimedOut}),
    [](const auto& param_info) {
      // Test names may hold only letters, digits and underscores, so "crc good" becomes crc_good.
      std::string name = param_info.param.what;
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      return name;
    });

TEST_F(YmodemTest, SendBlockBodyQueuesDataAndCheckValueInOneGo) {
  const std::string data = Pattern(1024, 3);
  SendBlockBody(context, true, reinterpret_cast<const uint8_t*>(data.data()), 1024);
  // The block number and start byte given to Block do not matter, since they are among the three
  // bytes cut off. 1024 data bytes with a CRC make 1026 bytes sent, 128 with a checksum make 129.
  EXPECT_EQ(fake.serial.sent, Block(kStx, 0, data, true).substr(3));
  fake.serial.sent.clear();
  SendBlockBody(context, false, reinterpret_cast<const uint8_t*>(data.data()), 128);
  EXPECT_EQ(fake.serial.sent, Block(kSoh, 0, data.substr(0, 128), false).substr(3));
  // Sending must not wait on the clock between bytes or before the check value.
  EXPECT_EQ(fake.clock.waits, 0u);
}

TEST_F(YmodemTest, CancelDrainsUntilTheLineIsQuietThenSendsSixteenBytesAndClosesTheFile) {
  // Too short for the gap before the z: the cancel has to set its own timeout of 90 ticks, and it
  // leaves that value in place.
  context.link.ReceiveTimeout = 5;
  fake.serial.Arrive("xy");
  fake.serial.ArriveAt(fake::AtTick(60), "z");  // within 90 ticks of the last: still drained
  dos.Add("A.TXT", "old");
  int error = 0;
  transfer.TransferFile = dos.OpenFile("A.TXT", platform::OpenMode::kRead, error);
  EXPECT_EQ(CancelTransfer(context, transfer), core::kFailed);
  EXPECT_EQ(fake.serial.sent, CancelBytes());
  EXPECT_EQ(fake.serial.Pending(), 0u);
  // The z at tick 60 restarts the quiet period, so the drain ends at 60 + 90 = 150.
  EXPECT_EQ(platform::TicksAt(fake.clock.NowNs()), 150u);
  EXPECT_EQ(context.link.ReceiveTimeout, 90);
  EXPECT_FALSE(transfer.TransferFile);
  EXPECT_EQ(dos.Content("A.TXT"), "old");
}

TEST_F(YmodemTest, CancelOfADeviceThatNeverFallsQuietEndsAfterAbout10Seconds) {
  // A byte every 40 ticks never leaves the 90 quiet ticks that would end the drain, so only the
  // overall limit can.
  for (uint64_t tick = 0; tick < 2000; tick += 40) fake.serial.ArriveAt(fake::AtTick(tick), "\x05");
  EXPECT_EQ(CancelTransfer(context, transfer), core::kFailed);
  EXPECT_EQ(fake.serial.sent, CancelBytes());
  const uint64_t ticks = platform::TicksAt(fake.clock.NowNs());
  EXPECT_GE(ticks, 182u);
  // At about 18.2 ticks a second the limit of 182 is 10 seconds. It may be overrun by one gap of
  // 40 ticks, spent waiting for the next byte.
  EXPECT_LE(ticks, 182u + 40u);
}

TEST_F(YmodemTest, CancelWithNoFileOpenStillSendsTheSequence) {
  EXPECT_EQ(CancelTransfer(context, transfer), core::kFailed);
  EXPECT_EQ(fake.serial.sent, CancelBytes());
}

}  // namespace
}  // namespace torbel::ymodem::testing
