// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ymodem/ymodem_fixture.h"

#include "catalog/message_table.h"

namespace torbel::ymodem::testing {

// Builds the device's half of a YMODEM exchange as byte strings that tests can feed in or compare.
// HeaderBlock pads its fields through HeaderData and frames them through Block, which takes its
// check value from ReferenceCrc. The fixture's constructor fills the message table before each
// test body runs.
uint16_t ReferenceCrc(std::string_view data) {
  uint16_t crc = 0;
  for (char c : data) {
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::string Block(char start, uint8_t number, std::string_view data, bool crc) {
  std::string block;
  block += start;
  block += static_cast<char>(number);
  // Number and complement add up to 0xFF: block 1 goes out as 01 FE.
  block += static_cast<char>(0xFF - number);
  block += data;
  if (crc) {
    const uint16_t value = ReferenceCrc(data);
    // High byte first, the order in which XMODEM sends its CRC.
    block += static_cast<char>(value >> 8);
    block += static_cast<char>(value & 0xFF);
  } else {
    // The sum wraps at 256: data FF 02 gives 01.
    uint8_t sum = 0;
    for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    block += static_cast<char>(sum);
  }
  return block;
}

std::string HeaderData(std::string_view fields) {
  std::string data(fields.substr(0, 128));
  data.resize(128, '\0');
  return data;
}

std::string HeaderBlock(std::string_view fields) {
  return Block(kSoh, 0, HeaderData(fields));
}

std::string CancelBytes() {
  return std::string(8, kCan) + std::string(8, '\b');
}

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string Pattern(size_t n, uint8_t seed) {
  std::string out(n, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after few steps, so the byte comes from bits 16 to
    // 23.
    c = static_cast<char>(state >> 16);
  }
  return out;
}

YmodemTest::YmodemTest() {
  catalog::AddBuiltInMessages(context.messages);
}

}  // namespace torbel::ymodem::testing
