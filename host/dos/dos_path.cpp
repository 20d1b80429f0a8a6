// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dos_path.h"

#include "host/dos/dos_names.h"
#include "platform/dos.h"

namespace torbel::host::dos {

namespace {

// Parses DOS path text and applies it to a directory, purely on strings and without looking at the
// disk. SplitDosPath cuts the text into a drive, a root flag and raw components; ResolveParts then
// walks those components over a base directory and validates them. It does not look at the drive
// number, so the caller must pass the base that belongs to that drive.
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool SplitDosPath(std::string_view text, PathSpec& spec) {
  spec = PathSpec{};
  if (text.size() >= 2 && text[1] == ':') {
    if (!IsLetter(text[0])) return false;
    spec.drive = UpperAscii(text.substr(0, 1))[0] - 'A';
    text.remove_prefix(2);
  }
  if (!text.empty() && IsSeparator(text.front())) {
    spec.absolute = true;
    text.remove_prefix(1);
  }
  if (text.find(':') != std::string_view::npos) return false;
  // Without this return, "\" or "C:" would produce one empty component instead of none.
  if (text.empty()) return true;
  size_t start = 0;
  // The loop runs one step past the text so that the last component is stored as well. "A\" gives
  // "A" and an empty part, which ResolveParts skips; the empty part inside "A\\B" is refused there
  // as an invalid name.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      spec.parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return true;
}

int ResolveParts(const std::vector<std::string>& base, const PathSpec& spec, bool wild_last,
                 std::vector<std::string>& out) {
  // The result is built up in place, so after an error it holds a partial path that must not be
  // used.
  out = spec.absolute ? std::vector<std::string>{} : base;
  for (size_t i = 0; i < spec.parts.size(); ++i) {
    const std::string& part = spec.parts[i];
    const bool last = i + 1 == spec.parts.size();
    if (part == ".") continue;
    if (part == "..") {
      if (out.empty()) return platform::kDosPathNotFound;
      out.pop_back();
      continue;
    }
    if (part.empty() && last) continue;  // a trailing separator
    const bool wild = last && wild_last;
    // DOS takes "NAME." as NAME with an empty extension.
    const std::string_view name = !wild && part.size() > 1 && part.find('.') == part.size() - 1
                                      ? std::string_view(part).substr(0, part.size() - 1)
                                      : std::string_view(part);
    const bool valid = wild ? IsValidPattern(name) : IsShortName(name, true);
    if (!valid) return platform::kDosPathNotFound;
    out.push_back(UpperAscii(name));
  }
  // The joined text lacks the drive prefix "C:\", so 3 is taken off the limit: 76 characters still
  // pass, 77 do not.
  return JoinDosPath(out).size() > kMaxPathText - 3 ? platform::kDosPathNotFound : platform::kDosOk;
}

std::string JoinDosPath(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += '\\';
    text += part;
  }
  return text;
}

}  // namespace torbel::host::dos
