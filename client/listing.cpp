// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/listing.h"

#include <cctype>

namespace torbel::client {

namespace {

// Finds a file's size in listing text, line by line and without copying it. SizeInListing cuts off
// a line, SameName compares its start with the name regardless of case, and SizeField parses what
// follows; a line that fails a step is passed over.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The size field of an entry line after its name: digits and separators up to a blank.
std::optional<uint64_t> SizeField(std::string_view rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  uint64_t size = 0;
  bool digits = false;
  for (size_t i = start; i < rest.size() && rest[i] != ' '; ++i) {
    const char c = rest[i];
    if (c == ',' || c == '.') continue;
    // The bound leaves room for size * 10 + 9 in 64 bits. Any other character, such as a letter,
    // rejects the whole field.
    if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return std::nullopt;
    size = size * 10 + static_cast<uint64_t>(c - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return size;
}

}  // namespace

std::optional<uint64_t> SizeInListing(std::string_view listing, std::string_view name) {
  while (!listing.empty()) {
    size_t end = listing.find('\n');
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(0, end);
    // The last line may lack a newline, and then there is none to skip.
    listing.remove_prefix(end == listing.size() ? end : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank right after the name keeps A.TX from matching A.TXT.
    if (line.size() <= name.size() || line[name.size()] != ' ') continue;
    if (!SameName(line.substr(0, name.size()), name)) continue;
    const std::optional<uint64_t> size = SizeField(line.substr(name.size()));
    if (size) return size;
  }
  return std::nullopt;
}

}  // namespace torbel::client
