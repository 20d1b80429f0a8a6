// SPDX-License-Identifier: GPL-3.0-or-later
// What the YMODEM unit tests share: a fake PC with an in-memory DOS, the server context and the
// transfer state, and the device's side of the line built from an independent CRC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "tests/fake/fake_platform.h"
#include "tests/ymodem/memory_dos.h"
#include "ymodem/transfer.h"

namespace torbel::ymodem::testing {

constexpr char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;

// CRC-16/XMODEM bit by bit, independent of the table.
uint16_t ReferenceCrc(std::string_view data);
// A block as the device sends it: start byte, number, complement, data, check value.
std::string Block(char start, uint8_t number, std::string_view data, bool crc = true);
// The 128 data bytes of a header block: the fields as given, NUL-filled.
std::string HeaderData(std::string_view fields);
std::string HeaderBlock(std::string_view fields);
// Eight CANs and eight BSs.
std::string CancelBytes();
std::string Repeat(std::string_view text, int times);
// n bytes of a pattern that differs from block to block.
std::string Pattern(size_t n, uint8_t seed = 1);

struct YmodemTest : ::testing::Test {
  YmodemTest();

  fake::FakePlatform fake;
  MemoryDos dos;
  platform::Platform platform{fake.serial, fake.clock, fake.console, fake.speaker, dos};
  core::Context context{platform};
  Transfer transfer;
};

}  // namespace torbel::ymodem::testing
