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

std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendShown(out, static_cast<uint8_t>(c));
  return out;
}

}  // namespace torbel::client
