// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in command interpreter: DIR as COMMAND.COM of MS-DOS 6.22 prints it, its output
// caught in memory. No host program is ever run, and nothing is written to a drive.
#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include "host/dos/dir_command.h"
#include "host/dos/dir_format.h"
#include "host/dos/dos_names.h"
#include "host/dos/dos_path.h"
#include "host/dos/linux_dos_impl.h"
#include "protocol/dir_failures.h"

namespace torbel::host::dos {

namespace {

// One DIR runs in stages: RunCommand picks the verb, RunDir checks switches and drive, DirTarget
// splits the argument into directory and pattern, and ListEntries searches and formats. Each stage
// appends plain rows to one shared vector, errors included, and RunCommand adds the line ends
// last. The search asks for directories, hidden and system entries every time with this mask;
// Shown then drops what the switches leave out.
constexpr uint8_t kEverything =
    platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrSystem;

bool EndsWithSeparator(const std::string& text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

// A 32-bit FNV-1a hash of the host folder's path, so a drive shows the same serial as long as it
// maps to the same path. An empty path would give 811C-9DC5. The cast to unsigned char keeps bytes
// above 127 from sign-extending into the upper hash bits.
std::string VolumeSerial(const std::string& folder) {
  uint32_t hash = 2166136261u;
  for (char c : folder) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%04X-%04X", hash >> 16, hash & 0xFFFFu);
  return text;
}

// The hidden and system test comes first, so `required` cannot bring such an entry back unless
// `all` is set. An entry needs every `required` bit, but a single `excluded` bit drops it.
bool Shown(const platform::DirEntry& entry, const DirOptions& options) {
  if (!options.all && (entry.attributes & (platform::kAttrHidden | platform::kAttrSystem)) != 0) {
    return false;
  }
  if ((entry.attributes & options.required) != options.required) return false;
  if ((entry.attributes & options.excluded) != 0) return false;
  return !options.bare || (entry.name != "." && entry.name != "..");
}

}  // namespace

// A listing of a big folder passes through many small blocks (its entries, its lines) that are
// all freed at the end; malloc keeps such memory unless asked to give it back, and a server
// that listed a folder of 100,000 entries once would hold tens of megabytes for good.
int LinuxDos::RunCommand(std::string_view command_line, std::string& output) {
  // The inner block ends before malloc_trim, so the rows are already freed when memory is handed
  // back. An empty command line gives empty output and status 0.
  int status = 0;
  {
    const CommandLine line = ParseCommandLine(command_line);
    std::vector<std::string> lines;
    if (line.verb == "DIR") {
      status = RunDir(line.arguments, lines);
    } else if (!line.verb.empty()) {
      lines.push_back("Bad command or file name");
      status = 1;
    }
    size_t size = 0;
    for (const std::string& row : lines) size += row.size() + 2;
    output.clear();
    output.reserve(size);
    for (const std::string& row : lines) output.append(row).append("\r\n");
  }
  malloc_trim(0);
  return status;
}

// The directory and the pattern that a DIR argument names: a directory lists all its entries,
// a name without extension stands for NAME.*.
int LinuxDos::DirTarget(const std::string& spec, std::string& directory, std::string& pattern) {
  // "C:FOO" has no separator, so the split falls after the colon: directory "C:", pattern "FOO".
  // "C:\A\B" splits into "C:\A\" and "B".
  const size_t drive_end = spec.size() >= 2 && spec[1] == ':' ? 2 : 0;
  const size_t cut = spec.find_last_of("\\/");
  const std::string last =
      spec.substr(cut == std::string::npos ? drive_end : std::max(cut + 1, drive_end));
  directory = spec.substr(0, spec.size() - last.size());
  pattern = last;
  Place place;
  std::string host_rel;
  // Order matters: Walk needs the place that Locate fills in, and a name with wildcards is never
  // tried as a directory.
  const bool is_directory = !last.empty() && last.find_first_of("*?") == std::string::npos &&
                            Locate(spec, false, place) == platform::kDosOk &&
                            Walk(place, place.parts.size(), host_rel) == platform::kDosOk;
  if (last.empty() || last == "." || last == ".." || is_directory) {
    // The result must join directly with a pattern, hence the added backslash: "C:\DOS" becomes
    // "C:\DOS\". A bare "C:" stays as it is, since "C:\" would mean the root instead of the
    // drive's current directory.
    directory =
        spec.empty() || EndsWithSeparator(spec) || spec.size() == drive_end ? spec : spec + "\\";
    pattern = "*.*";
  } else if (pattern.find('.') == std::string::npos) {
    pattern += ".*";
  }
  return platform::kDosOk;
}

int LinuxDos::RunDir(std::string_view arguments, std::vector<std::string>& lines) {
  DirOptions options;
  if (!ParseDirOptions(arguments, options)) {
    lines.push_back("Invalid switch - " + options.bad_switch);
    return 1;
  }
  if (options.specs.size() > 1) {
    lines.push_back("Too many parameters - " + options.specs[1]);
    return 1;
  }
  const std::string spec = options.specs.empty() ? "" : options.specs[0];
  std::string directory;
  std::string pattern;
  DirTarget(spec, directory, pattern);
  // A character below 'A' wraps around in the uint8_t: "1:" gives 240, which is left to DriveInfo
  // to turn down.
  const uint8_t drive = directory.size() >= 2 && directory[1] == ':'
                            ? UpperAscii(directory.substr(0, 1))[0] - 'A'
                            : current_;
  if (DriveInfo(drive) == nullptr) {
    lines.push_back(protocol::kDirNoSuchDrive);
    return 1;
  }
  // Status stays 0 even when the directory is missing or nothing matches; only the printed row
  // tells.
  ListEntries(options, directory, pattern, lines);
  return 0;
}

void LinuxDos::ListEntries(const DirOptions& options, const std::string& directory,
                           const std::string& pattern, std::vector<std::string>& lines) {
  Place place;
  if (Locate(directory, false, place) != platform::kDosOk || place.info == nullptr) {
    lines.push_back(protocol::kDirNoSuchDirectory);
    return;
  }
  const char letter = static_cast<char>('A' + place.drive);
  // The header goes out before the search, so "not found" appears beneath it as well.
  if (!options.bare) {
    const std::string shown = std::string(1, letter) + ":\\" + JoinDosPath(place.parts);
    for (std::string& row : HeaderLines(letter, VolumeSerial(place.info->folder), shown)) {
      lines.push_back(std::move(row));
    }
  }
  std::vector<platform::DirEntry> entries;
  platform::FindData find;
  if (FindFirst(directory + pattern, kEverything, find) == platform::kDosOk) {
    do {
      if (Shown(find.entry, options)) entries.push_back(find.entry);
    } while (FindNext(find) == platform::kDosOk);
  }
  // Tested after filtering: a folder holding only hidden files counts as having no match.
  if (entries.empty()) {
    lines.push_back(protocol::kDirFileNotFound);
    return;
  }
  uint64_t bytes = 0;
  for (platform::DirEntry& entry : entries) {
    bytes += entry.size;
    if (options.lower) {
      // Only A to Z change, 'A' (65) to 'a' (97); bytes outside that range keep their value.
      for (char& c : entry.name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
  }
  // Bare output takes precedence over wide and ends here, without totals.
  if (options.bare) {
    for (const platform::DirEntry& entry : entries) lines.push_back(BareName(entry));
    return;
  }
  if (options.wide) {
    for (std::string& row : WideLines(entries)) lines.push_back(std::move(row));
  } else {
    for (const platform::DirEntry& entry : entries) lines.push_back(EntryLine(entry));
  }
  for (std::string& row : FooterLines(entries.size(), bytes, FreeBytes(place.drive))) {
    lines.push_back(std::move(row));
  }
}

}  // namespace torbel::host::dos
