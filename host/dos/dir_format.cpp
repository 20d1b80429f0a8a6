// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dir_format.h"

#include <cstdio>

#include "platform/dir_layout.h"

namespace torbel::host::dos {

namespace {

// Turns directory entries and totals into the text lines of a DIR listing; it reads no folder and
// prints nothing, and the lines carry no line ends. EntryLine splits a name, pads both halves to
// fixed widths and appends size, date and time fields of constant width, which keeps the columns
// aligned. WideLines instead packs the names from BareName into rows. Sizes and byte totals go
// through Thousands.
constexpr size_t kWideColumns = 5;
constexpr int kWideWidth = 16;

struct SplitName {
  std::string name;
  std::string extension;
};

SplitName Split(const std::string& name) {
  // These two would split at their first dot and lose their name field, so they are kept whole.
  if (name == "." || name == "..") return {name, ""};
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string DateText(uint16_t date) {
  char text[16];
  // The year is cut to two digits: 2026 is stored as 46, and (46 + 80) % 100 gives 26.
  std::snprintf(text, sizeof text, "%02u-%02u-%02u", platform::DosMonth(date),
                platform::DosDay(date), (platform::DosYearsSince1980(date) + 80u) % 100u);
  return text;
}

std::string TimeText(uint16_t time) {
  const unsigned hour = platform::DosHour(time);
  // Hours 0 and 12 both show as 12: 00:05 becomes "12:05a", 12:05 becomes "12:05p" and 13:05
  // becomes " 1:05p".
  const unsigned twelve = hour % 12 == 0 ? 12 : hour % 12;
  char text[16];
  std::snprintf(text, sizeof text, "%2u:%02u%c", twelve, platform::DosMinute(time),
                hour < 12 ? 'a' : 'p');
  return text;
}

// Pads on the right only; text already wider than the field is not cut and pushes later columns
// along.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string Thousands(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: for 1234567 at i = 1 (six left)
    // and i = 4 (three left). The i > 0 test keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::string EntryLine(const platform::DirEntry& entry) {
  const SplitName split = Split(entry.name);
  char size[32];
  if ((entry.attributes & platform::kAttrDirectory) != 0) {
    // A blank plus 13 columns makes the same 14 characters as the size field of a file, so the
    // date starts in the same column.
    std::snprintf(size, sizeof size, " %-13s", "<DIR>");
  } else {
    std::snprintf(size, sizeof size, "%14s", Thousands(entry.size).c_str());
  }
  return Padded(split.name, platform::kDirNameColumns) + " " +
         Padded(split.extension, platform::kDirExtensionColumns) + size + " " +
         DateText(entry.date) + "  " + TimeText(entry.time);
}

std::vector<std::string> WideLines(const std::vector<platform::DirEntry>& entries) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = BareName(entries[i]);
    if ((entries[i].attributes & platform::kAttrDirectory) != 0) name = "[" + name + "]";
    // The name that closes a row is added without padding. With seven entries, index 4 closes the
    // first row and index 6, being the last, closes the second; an empty list gives no rows.
    if (i % kWideColumns == kWideColumns - 1 || i + 1 == entries.size()) {
      lines.push_back(line + name);
      line.clear();
    } else {
      line += Padded(name, kWideWidth);
    }
  }
  return lines;
}

std::string BareName(const platform::DirEntry& entry) {
  return entry.name;
}

std::vector<std::string> HeaderLines(char drive, const std::string& serial,
                                     const std::string& directory) {
  return {"", std::string(" Volume in drive ") + drive + " has no label",
          " Volume Serial Number is " + serial, " Directory of " + directory, ""};
}

std::vector<std::string> FooterLines(size_t files, uint64_t bytes, uint64_t free_bytes) {
  char count[64];
  std::snprintf(count, sizeof count, "%9zu file(s)%15s bytes", files, Thousands(bytes).c_str());
  char space[64];
  std::snprintf(space, sizeof space, "%30s bytes free", Thousands(free_bytes).c_str());
  return {count, space};
}

}  // namespace torbel::host::dos
