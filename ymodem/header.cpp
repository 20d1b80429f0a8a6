// SPDX-License-Identifier: GPL-3.0-or-later
#include "ymodem/header.h"

#include <cstring>

#include "ymodem/framing.h"

namespace torbel::ymodem {

namespace {

// Parses and builds the text fields of a file's header block. ParseHeader walks forward, each
// field starting one byte past the end of the last, and returns views into the block. BuildHeader
// lays the same fields over a zeroed block, so the bytes it leaves untouched serve as the NULs.
constexpr char kSpace = ' ';

// The end of the field that starts at `from`: the next space or NUL, or the block's end.
uint16_t FieldEnd(const uint8_t* block, uint16_t from) {
  uint16_t end = from;
  while (end < kShortBlock && block[end] != 0 && block[end] != kSpace) ++end;
  return end;
}

std::string_view Text(const uint8_t* block, uint16_t from, uint16_t end) {
  return std::string_view(reinterpret_cast<const char*>(block) + from, end - from);
}

// Stores the digits lowest first, 1024 as 4201, so BuildHeader copies them out backwards. The do
// loop gives 0 its one digit, and ten places hold the largest 32-bit value.
uint16_t DecimalDigits(uint32_t value, char (&out)[10]) {
  uint16_t count = 0;
  do {
    out[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return count;
}

}  // namespace

// The name and time views point into the block: copy them before it is reused, as the receiver
// does before file data enter the same buffer.
HeaderFields ParseHeader(const uint8_t* block) {
  HeaderFields fields;
  const void* nul = std::memchr(block, 0, kShortBlock);
  const uint16_t name_end = nul == nullptr
                                ? kShortBlock
                                : static_cast<uint16_t>(static_cast<const uint8_t*>(nul) - block);
  fields.name = Text(block, 0, name_end);
  if (name_end >= kShortBlock) return fields;

  const uint16_t size_from = name_end + 1;
  const uint16_t size_end = FieldEnd(block, size_from);
  for (uint16_t i = size_from; i < size_end; ++i) {
    fields.size = fields.size * 10u + static_cast<uint32_t>(block[i] - 48u);
  }
  if (size_end >= kShortBlock || block[size_end] != kSpace) return fields;

  const uint16_t time_from = size_end + 1;
  fields.has_time = true;
  fields.time = Text(block, time_from, FieldEnd(block, time_from));
  return fields;
}

bool BuildHeader(uint8_t* block, std::string_view path, uint32_t size, std::string_view time) {
  std::memset(block, 0, kShortBlock);
  char digits[10];
  const uint16_t digit_count = DecimalDigits(size, digits);
  // path, NUL, size, space, time, NUL
  if (path.size() + 1 + digit_count + 1 + time.size() + 1 > kShortBlock) return false;
  uint8_t* out = block;
  std::memcpy(out, path.data(), path.size());
  // The extra one steps over a byte the memset cleared, which becomes the NUL after the path.
  out += path.size() + 1;
  for (uint16_t i = digit_count; i > 0; --i) *out++ = static_cast<uint8_t>(digits[i - 1]);
  *out++ = kSpace;
  std::memcpy(out, time.data(), time.size());
  return true;
}

}  // namespace torbel::ymodem
