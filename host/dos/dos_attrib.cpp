// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dos_attrib.h"

#include <charconv>
#include <cstdio>

namespace torbel::host::dos {

namespace {

// Converts between DOS attribute bits and the value of an extended attribute. ParseDosAttrib tries
// the text form first and falls back to the binary form only when that fails, while
// FormatDosAttrib writes text only. Both directions apply this mask, so other bits are dropped
// silently: 0x32 is written as "0x22".
constexpr uint8_t kKeptBits = 0x27;  // read-only, hidden, system, archive

uint32_t Little(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the
    // higher bytes. The caller must have checked that at + width lies within the value.
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

std::optional<uint8_t> ParseText(std::string_view value) {
  // Whatever follows a NUL is ignored, so a terminated string reads like a bare one.
  const size_t end = value.find('\0');
  if (end != std::string_view::npos) value = value.substr(0, end);
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
    return std::nullopt;
  }
  uint32_t bits = 0;
  const char* first = value.data() + 2;
  const char* last = value.data() + value.size();
  auto [ptr, error] = std::from_chars(first, last, bits, 16);
  // The digits must run to the end and fit 32 bits; "0x2G" or a longer number is refused, not cut
  // short.
  if (error != std::errc{} || ptr != last) return std::nullopt;
  return static_cast<uint8_t>(bits & kKeptBits);
}

std::optional<uint8_t> ParseBinary(std::string_view value) {
  if (value.size() < 8) return std::nullopt;
  const uint32_t version = Little(value, 0, 2);
  if (version < 1 || version > 5 || Little(value, 2, 2) != version) return std::nullopt;
  const size_t at = version == 5 ? 8 : 4;
  if (value.size() < at + 4) return std::nullopt;
  return static_cast<uint8_t>(Little(value, at, 4) & kKeptBits);
}

}  // namespace

std::optional<uint8_t> ParseDosAttrib(std::string_view value) {
  if (std::optional<uint8_t> bits = ParseText(value)) return bits;
  return ParseBinary(value);
}

std::string FormatDosAttrib(uint8_t attributes) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%x", attributes & kKeptBits);
  return text;
}

}  // namespace torbel::host::dos
