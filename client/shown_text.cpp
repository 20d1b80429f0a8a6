// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/shown_text.h"

namespace torbel::client {

void AppendShown(std::string& out, uint8_t b) {
  const bool c1 = b >= 0x80 && b < 0xA0;
  const uint8_t low = c1 ? static_cast<uint8_t>(b - 0x80) : b;
  if (low >= 0x20 && low != 0x7F) {
    out.push_back(static_cast<char>(b));
    return;
  }
  if (c1) out.append("M-");
  out.push_back('^');
  out.push_back(low == 0x7F ? '?' : static_cast<char>(low + '@'));
}

namespace {

// The length of the UTF-8 sequence at the start of `text` and its code point; 0 when it is
// none (a lone byte).
size_t Utf8Sequence(std::string_view text, uint32_t& code) {
  const auto lead = static_cast<uint8_t>(text[0]);
  const size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (n == 0 || lead >= 0xF5 || text.size() < n) return 0;
  code = lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  return n;
}

}  // namespace

std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t code = 0;
    const size_t n = Utf8Sequence(text, code);
    if (n == 0) {
      AppendShown(out, static_cast<uint8_t>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    // A C1 control written in UTF-8 acts as one on a UTF-8 terminal.
    if (code >= 0x80 && code < 0xA0) {
      AppendShown(out, static_cast<uint8_t>(code));
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace torbel::client
