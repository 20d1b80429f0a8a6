// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dos_names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace torbel::host::dos {

namespace {

// Decides which host names can stand as DOS 8.3 names and makes aliases for the others.
// AssignDosNames works on a whole folder in two passes: it first reserves the names that
// ShortFormOf accepts and that occur once, then lets ProbeAliases offer candidates for the rest
// until its callback takes an unused one. The order matters, because an alias handed out earlier
// could occupy a name that a real file already has. ToFcb and IsValidPattern prepare names and
// patterns for searches.
constexpr std::string_view kDosPunctuation = "!#$%&'()-@^_`{}~";

bool IsDosChar(unsigned char c, bool allow_high) {
  if (c >= 0x80) return allow_high;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return kDosPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsFieldOf(std::string_view field, size_t limit, bool allow_high) {
  if (field.empty() || field.size() > limit) return false;
  return std::all_of(field.begin(), field.end(), [allow_high](char c) {
    return IsDosChar(static_cast<unsigned char>(c), allow_high);
  });
}

uint32_t Fnv1a(std::string_view text, uint32_t seed) {
  // The seed changes the starting value, so one host name gets an unrelated starting place for
  // each digit count.
  uint32_t hash = 2166136261u ^ seed;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The characters of a host name part that an alias keeps: letters upper-cased, DOS punctuation
// kept, blanks and dots dropped, anything else (one UTF-8 sequence counts once) as '_'.
std::string AliasField(std::string_view part, size_t limit) {
  std::string out;
  for (size_t i = 0; i < part.size() && out.size() < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(part[i]);
    if (c == ' ' || c == '.') continue;
    if (c >= 0x80 && c < 0xC0) continue;  // UTF-8 continuation byte
    out.push_back(IsDosChar(c, false) ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c) : '_');
  }
  return out;
}

struct AliasParts {
  std::string base;
  std::string extension;
};

AliasParts SplitForAlias(std::string_view host_name) {
  // Leading dots are skipped so that they don't count as the start of an extension: ".profile"
  // gives base "PROFIL" and no extension. The last dot splits the rest, so "archive.tar.gz" gives
  // "ARCHIV" and "GZ".
  const size_t first = host_name.find_first_not_of('.');
  std::string_view rest = first == std::string_view::npos ? "" : host_name.substr(first);
  const size_t dot = rest.rfind('.');
  AliasParts parts;
  parts.base = AliasField(rest.substr(0, dot), 6);
  if (dot != std::string_view::npos) parts.extension = AliasField(rest.substr(dot + 1), 3);
  // A name made up of dots or blanks leaves nothing to keep, and an alias needs at least one
  // character before the tilde.
  if (parts.base.empty()) parts.base.push_back('_');
  return parts;
}

std::string FormatAlias(const AliasParts& parts, uint32_t number) {
  const std::string digits = std::to_string(number);
  // The base shrinks as the number grows, keeping base, tilde and digits within eight characters:
  // "ARCHIV" with 123 becomes "ARCH~123". The number must not exceed seven digits, or the
  // subtraction wraps.
  std::string name = parts.base.substr(0, 7 - digits.size()) + "~" + digits;
  if (!parts.extension.empty()) name += "." + parts.extension;
  return name;
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Tries numbers of 1, 2, ... 6 digits, each series starting at a place given by the host name's
// hash, so that an alias stays put when unrelated names come and go.
std::string ProbeAliases(std::string_view host_name,
                         const std::function<AliasProbe(const std::string&)>& decide) {
  const AliasParts parts = SplitForAlias(host_name);
  uint32_t low = 1;
  uint32_t limit = 10;
  for (uint32_t digits = 1; digits <= 6; ++digits, low = limit, limit *= 10) {
    const uint32_t span = limit - low;
    const uint32_t start = Fnv1a(host_name, digits) % span;
    // The shorter series are sampled with at most 16 tries (the one-digit series has only 9),
    // which bounds the work in crowded folders. Only the six-digit series is tried in full, all
    // 900000 numbers.
    const uint32_t tries = digits == 6 ? span : std::min<uint32_t>(span, 16);
    for (uint32_t i = 0; i < tries; ++i) {
      // The modulo wraps within the series: for two digits low is 10 and span 90, so start 85 with
      // i = 7 gives 10 + 2 = 12.
      std::string alias = FormatAlias(parts, low + (start + i) % span);
      const AliasProbe answer = decide(alias);
      if (answer == AliasProbe::kTake) return alias;
      if (answer == AliasProbe::kGiveUp) return "";
    }
  }
  return "";
}

bool IsDeviceName(std::string_view name) {
  static constexpr std::string_view kDevices[] = {
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$",
  };
  // The extension is ignored, so "nul.txt" counts as NUL.
  const std::string_view prefix = name.substr(0, name.find('.'));
  if (prefix.size() < 3 || prefix.size() > 6) return false;
  const std::string base = UpperAscii(prefix);
  return std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices);
}

std::string ShortFormOf(std::string_view host_name) {
  // IsShortName comes first because it refuses an empty name, which makes the index 0 that follows
  // valid.
  if (!IsShortName(host_name, false) || host_name[0] == '.' || IsDeviceName(host_name)) return "";
  return UpperAscii(host_name);
}

bool IsShortName(std::string_view name, bool allow_high) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsFieldOf(name, 8, allow_high);
  // The split is at the first dot, and a dot is not in the character set, so "A.B.C" fails on its
  // second field. "NAME." fails too, because an empty field is refused.
  return IsFieldOf(name.substr(0, dot), 8, allow_high) &&
         IsFieldOf(name.substr(dot + 1), 3, allow_high);
}

std::vector<std::string> AssignDosNames(const std::vector<std::string>& host_names) {
  std::vector<std::string> names(host_names.size());
  std::unordered_map<std::string, int> count;
  for (size_t i = 0; i < host_names.size(); ++i) {
    names[i] = ShortFormOf(host_names[i]);
    if (!names[i].empty()) ++count[names[i]];
  }
  std::unordered_set<std::string> used;
  std::vector<size_t> need;
  for (size_t i = 0; i < host_names.size(); ++i) {
    // Names that differ only in case all lose the plain form: with "Readme" and "README" both get
    // aliases, so neither is favoured.
    if (!names[i].empty() && count[names[i]] == 1) {
      used.insert(names[i]);
    } else {
      names[i].clear();
      need.push_back(i);
    }
  }
  // Sorting by host name makes the outcome of competing probes independent of the order in which
  // the folder was read.
  std::sort(need.begin(), need.end(),
            [&host_names](size_t a, size_t b) { return host_names[a] < host_names[b]; });
  for (size_t i : need) {
    names[i] = ProbeAliases(host_names[i], [&used](const std::string& alias) {
      // The insert tests and reserves the alias in one step. If every candidate is refused, the
      // name stays empty.
      return used.insert(alias).second ? AliasProbe::kTake : AliasProbe::kSkip;
    });
  }
  return names;
}

FcbName ToFcb(std::string_view name) {
  if (name != "." && name != "..") return protocol::FcbOf(name);
  FcbName fcb;
  fcb.fill(' ');
  std::copy(name.begin(), name.end(), fcb.begin());
  return fcb;
}

bool IsValidPattern(std::string_view pattern) {
  // all_of is true for an empty range, so the empty pattern needs its own test. Only characters
  // are checked, not field lengths or the number of dots.
  if (pattern.empty()) return false;
  return std::all_of(pattern.begin(), pattern.end(), [](char c) {
    return c == '.' || c == '?' || c == '*' || IsDosChar(static_cast<unsigned char>(c), true);
  });
}

}  // namespace torbel::host::dos
