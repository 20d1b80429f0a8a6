// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/ymodem_header.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "protocol/block.h"
#include "protocol/dos_pattern.h"

namespace torbel::client::ymodem {

namespace {

// Builds and reads YMODEM header blocks and converts names and times between the local system and
// DOS. The functions share no state. Reading is lenient: a bad number in a header leaves its field
// unknown, while BuildHeader and DosName refuse with nullopt. A received name goes through
// SafeBaseName, DosName and MatchesDosPattern before a file is created for it; a name to send goes
// through the first two, and SuggestDosName supplies an alternative when DosName refuses.
constexpr size_t kHeaderLength = protocol::kHeaderLength;

// Leaves `at` on the character that ended the field, so that the caller can see which one it was
// and must step over it. A start past the end is clamped and gives an empty field; substr would
// throw.
std::string_view Field(std::string_view block, size_t& at, std::string_view ends) {
  const size_t start = std::min(at, block.size());
  size_t end = block.find_first_of(ends, start);
  if (end == std::string_view::npos) end = block.size();
  at = end;
  return block.substr(start, end - start);
}

bool DosCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

bool DosPart(std::string_view part, size_t room) {
  if (part.empty() || part.size() > room) return false;
  for (char c : part) {
    if (!DosCharacter(c)) return false;
  }
  return true;
}

// Refused characters take up no room: "my file+1" gives MYFILE1.
std::string DosCharacters(std::string_view part, size_t room) {
  std::string kept;
  for (char c : part) {
    if (kept.size() == room) break;
    if (!DosCharacter(c)) continue;
    kept.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return kept;
}

}  // namespace

// Only the pattern loses its folder; the name must come without one.
bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  const size_t cut = pattern.find_last_of("\\/:");
  if (cut != std::string_view::npos) pattern.remove_prefix(cut + 1);
  if (pattern.empty()) pattern = "*.*";  // a folder alone: everything in it
  return protocol::MatchFcb(protocol::FcbOf(pattern), protocol::FcbOf(name));
}

std::optional<std::string> BuildHeader(const HeaderInfo& info) {
  std::string block = info.name;
  block.push_back('\0');
  block += std::to_string(info.size);
  if (info.seconds) {
    // 32 bits need at most 11 octal digits, so the conversion always fits.
    char octal[16];
    const auto r = std::to_chars(octal, octal + sizeof octal, *info.seconds, 8);
    block.push_back(' ');
    block.append(octal, r.ptr);
  }
  block.push_back('\0');
  // Tested before the resize, which would cut a long block without a word. A NUL inside the name
  // would end it early for the reader.
  if (block.size() > kHeaderLength || info.name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  block.resize(kHeaderLength, '\0');
  return block;
}

HeaderInfo ParseHeader(std::string_view block) {
  HeaderInfo info;
  size_t at = 0;
  // The length is given because a view made from "\0" alone would be empty and find no end.
  info.name = std::string(Field(block, at, std::string_view("\0", 1)));
  ++at;
  const std::string_view size = Field(block, at, std::string_view(" \0", 2));
  uint64_t value = 0;
  const auto sr = std::from_chars(size.data(), size.data() + size.size(), value);
  // The whole field must be digits: "12x" or a number over 64 bits leaves the size at 0.
  if (sr.ec == std::errc() && sr.ptr == size.data() + size.size()) info.size = value;
  if (at < block.size() && block[at] == ' ') {
    ++at;
    const std::string_view time = Field(block, at, std::string_view(" \0", 2));
    uint32_t seconds = 0;
    const auto tr = std::from_chars(time.data(), time.data() + time.size(), seconds, 8);
    if (!time.empty() && tr.ec == std::errc() && tr.ptr == time.data() + time.size()) {
      info.seconds = seconds;
    }
  }
  return info;
}

uint32_t HeaderSecondsOfTime(std::time_t mtime) {
  std::tm local = {};
  if (localtime_r(&mtime, &local) == nullptr) return 0;
  // With local time two hours ahead of UTC, a file from 10:00 UTC is sent as 12:00.
  return static_cast<uint32_t>(timegm(&local));
}

std::time_t TimeOfHeaderSeconds(uint32_t seconds) {
  const std::time_t as_utc = static_cast<std::time_t>(seconds);
  std::tm fields = {};
  if (gmtime_r(&as_utc, &fields) == nullptr) return as_utc;
  // Lets mktime find out whether summer time held on that date; the 0 from gmtime_r would put
  // summer times an hour off.
  fields.tm_isdst = -1;
  return mktime(&fields);
}

// A name that ends in a separator gives an empty result too. Bytes from 0x80 up pass here, but
// DosName refuses them.
std::string SafeBaseName(std::string_view name) {
  const size_t cut = name.find_last_of("\\/:");
  const std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (base.empty() || base == "." || base == "..") return {};
  for (char c : base) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  }
  return std::string(base);
}

std::optional<std::string> DosName(std::string_view local_base) {
  // In DOS a trailing dot is an empty extension: FRESH. is FRESH.
  if (local_base.size() > 1 && local_base.back() == '.' &&
      local_base.find('.') + 1 == local_base.size()) {
    // Only a sole dot is dropped: "A.B." keeps both and is refused.
    local_base.remove_suffix(1);
  }
  const size_t dot = local_base.find('.');
  const std::string_view stem = local_base.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : local_base.substr(dot + 1);
  if (!DosPart(stem, 8)) return std::nullopt;
  if (dot != std::string_view::npos && !DosPart(ext, 3)) return std::nullopt;
  std::string upper(local_base);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Leading dots go first, so .profile gives PROFILE. The last dot starts the extension: "a.b.text"
// gives AB.TEX. Different names can get the same suggestion.
std::string SuggestDosName(std::string_view local_base) {
  while (!local_base.empty() && local_base.front() == '.') local_base.remove_prefix(1);
  const size_t dot = local_base.rfind('.');
  std::string stem = DosCharacters(local_base.substr(0, dot), 8);
  const std::string ext =
      dot == std::string_view::npos ? std::string() : DosCharacters(local_base.substr(dot + 1), 3);
  if (stem.empty()) stem = "FILE";
  return ext.empty() ? stem : stem + "." + ext;
}

}  // namespace torbel::client::ymodem
