// SPDX-License-Identifier: GPL-3.0-or-later
// The directory search: all matches are taken at find-first, sorted by name, '.' and '..' first.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <numeric>
#include <optional>

#include "host/dos/dos_names.h"
#include "host/dos/dos_path.h"
#include "host/dos/dos_time.h"
#include "host/dos/linux_dos_impl.h"

namespace torbel::host::dos {

namespace {

// The size of a folder whose entries' attributes are read from inside it.
constexpr size_t kWorkInsideFrom = 32;

constexpr uint8_t kShownOnRequest =
    platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory;

platform::DirEntry MakeEntry(const std::string& name, const EntryDetails& details) {
  platform::DirEntry entry;
  entry.name = name;
  entry.attributes = details.attributes;
  entry.size =
      static_cast<uint32_t>(std::min<uint64_t>(details.size, std::numeric_limits<uint32_t>::max()));
  const DosStamp stamp = ToDosStamp(details.modified);
  entry.date = stamp.date;
  entry.time = stamp.time;
  return entry;
}

int DotOrder(const std::string& name) {
  return name == "." ? 0 : name == ".." ? 1 : 2;
}

}  // namespace

void FoundFiles::Add(std::string_view host_name, const EntryDetails& details) {
  File file;
  file.name_at = static_cast<uint32_t>(names.size());
  file.device = details.device;
  file.inode = details.inode;
  file.born = details.born;
  file.plain = !details.is_directory && !details.symbolic_link;
  names.append(host_name).push_back('\0');
  files.push_back(file);
}

int LinuxDos::CollectMatches(const Place& place, const std::string& pattern, uint8_t mask,
                             std::vector<platform::DirEntry>& found, FoundFiles& files) {
  std::string host_rel;
  int error = Walk(place, place.parts.size(), host_rel);
  if (error != platform::kDosOk) return error;
  Target folder;
  error = FillTarget(place, host_rel, "", folder);
  if (error != platform::kDosOk) return error;
  const FcbName wanted = ToFcb(pattern);
  const FolderNames& names = *folder.names;
  const bool hidden_folder = LiesInHiddenFolder(place.root, folder.Dir());
  // Moving there costs four system calls, which a folder of a few dozen names saves back.
  std::optional<WorkInFolder> inside;
  if (names.size() >= kWorkInsideFrom) inside.emplace(folder.Dir());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = names.DosName(i);
    if (name.empty() || !MatchFcb(wanted, ToFcb(name))) continue;
    EntryDetails details;
    // An entry without details (a device, a link that leads out) is not listed.
    if (ReadDetails(place.root, folder.Dir(), host_rel, std::string(names.HostName(i)), memory_,
                    details)) {
      continue;
    }
    if (hidden_folder) details.attributes |= platform::kAttrHidden;
    if ((details.attributes & kShownOnRequest & ~mask) != 0) continue;
    found.push_back(MakeEntry(name, details));
    files.Add(names.HostName(i), details);
  }
  // The drive folder's stamp is the place's. Without its stamp a folder cannot be named to the
  // cache: its files are then deleted by name.
  const bool subfolder = folder.directory.valid();
  files.drive = place.drive;
  files.stamp = place.root_stamp;
  files.folder = folder.TakeDirectory();
  if (subfolder && ReadStamp(files.folder.get(), files.stamp)) files.folder.Reset();
  if (place.parts.empty() || (mask & platform::kAttrDirectory) == 0) return platform::kDosOk;
  // DOS shows a subdirectory's own entries '.' and '..' to searches for directories.
  const size_t slash = host_rel.rfind('/');
  // A parent that cannot be opened shows no '..'.
  const Fd parent =
      OpenBeneath(place.root, slash == std::string::npos ? "" : host_rel.substr(0, slash),
                  O_RDONLY | O_DIRECTORY)
          .value;
  const std::pair<const char*, int> dots[] = {{".", files.folder.get()}, {"..", parent.get()}};
  for (const auto& [dot, fd] : dots) {
    EntryDetails details;
    if (!MatchFcb(wanted, ToFcb(dot)) || StatOpen(fd, details)) continue;
    details.attributes = platform::kAttrDirectory;
    details.is_directory = true;
    found.push_back(MakeEntry(dot, details));
    files.Add(dot, details);
  }
  return platform::kDosOk;
}

int LinuxDos::FindFirst(std::string_view pattern, uint8_t attribute_mask,
                        platform::FindData& find) {
  find = platform::FindData{};
  // A search for the volume label alone finds nothing: these drives have no label.
  if (attribute_mask == platform::kAttrVolume) return platform::kDosFileNotFound;
  PathSpec spec;
  if (!SplitDosPath(pattern, spec) || spec.parts.empty() || spec.parts.back().empty() ||
      !IsValidPattern(spec.parts.back())) {
    return platform::kDosFileNotFound;
  }
  const std::string name = spec.parts.back();
  const size_t cut = pattern.size() - name.size();
  Place place;
  int error = Locate(pattern.substr(0, cut), false, place);
  if (error != platform::kDosOk) return error;
  std::vector<platform::DirEntry> found;
  auto files = std::make_shared<FoundFiles>();
  error = CollectMatches(place, name, attribute_mask, found, *files);
  if (error != platform::kDosOk) return error;
  if (found.empty()) return platform::kDosFileNotFound;
  std::vector<uint32_t> order(found.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&found](uint32_t a, uint32_t b) {
    const int order_a = DotOrder(found[a].name);
    const int order_b = DotOrder(found[b].name);
    return order_a != order_b ? order_a < order_b : found[a].name < found[b].name;
  });
  std::vector<FoundFiles::File> sorted;
  sorted.reserve(order.size());
  find.rest.reserve(order.size() - 1);
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(files->files[order[i]]);
    platform::DirEntry& entry = found[order[i]];
    if (i == 0) {
      find.entry = std::move(entry);
    } else {
      find.rest.push_back(std::move(entry));
    }
  }
  files->files = std::move(sorted);
  find.state = std::move(files);
  return platform::kDosOk;
}

int LinuxDos::FindNext(platform::FindData& find) {
  if (find.next >= find.rest.size()) return platform::kDosNoMoreFiles;
  find.entry = find.rest[find.next++];
  return platform::kDosOk;
}

}  // namespace torbel::host::dos
