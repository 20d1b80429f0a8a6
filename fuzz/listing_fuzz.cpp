// SPDX-License-Identifier: GPL-3.0-or-later
// Random DIR output through the entry test and the reformatting of the D listing, checked against
// a plain statement of the rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/listing_entry.h"
#include "fuzz/fuzz_drive.h"

namespace {

constexpr size_t kNameColumns = 8;
constexpr size_t kExtensionColumn = 9;
constexpr size_t kEntryEnd = 12;

// The first 12 columns of a reformatted entry: the name without its trailing blanks, a '.' when
// there is an extension and the name does not end in '.', the three extension columns, blanks.
std::string ExpectedColumns(const std::string& line) {
  std::string name = line.substr(0, kNameColumns);
  while (name.size() > 1 && name.back() == ' ') name.pop_back();
  const std::string extension = line.substr(kExtensionColumn, 3);
  std::string out = name;
  out += (extension[0] != ' ' && name.back() != '.') ? '.' : line[name.size()];
  out += extension;
  out.resize(kEntryEnd, ' ');
  return out;
}

void CheckLine(const std::string& line) {
  const bool entry = line.size() > kEntryEnd && line[kNameColumns] == ' ' && line[0] != ' ';
  if (torbel::files::IsListingEntry(line) != entry) torbel::fuzz::Finding("entry test");
  if (!entry) return;
  std::string reformatted = line;
  torbel::files::ReformatEntry(reformatted);
  if (reformatted.size() != line.size()) torbel::fuzz::Finding("length changed");
  if (reformatted.compare(kEntryEnd, std::string::npos, line, kEntryEnd) != 0) {
    torbel::fuzz::Finding("columns beyond 12 changed");
  }
  if (reformatted.compare(0, kEntryEnd, ExpectedColumns(line)) != 0) {
    torbel::fuzz::Finding("name and extension not joined as DIR shows them");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    CheckLine(text.substr(start, end - start));
    start = end;
  }
  return 0;
}
