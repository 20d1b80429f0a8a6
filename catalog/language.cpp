// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>

#include "catalog/catalogue.h"

namespace torbel::catalog {

namespace {

constexpr uint8_t kCtrlZ = 0x1A;

// What the user is told of each load: the same English text in every language, since the table
// may be empty when it is printed.
struct Outcome {
  int16_t result;
  std::string_view text;
  bool failure;
};

constexpr std::array<Outcome, 6> kOutcomes = {{
    {kLanguageLoaded, "", false},
    {kBadCatalogue, "Warning: TORBEL.MSG is bad.\n", false},
    {kDuplicateMessage, "Error: TORBEL.MSG has a duplicate message.\n", true},
    {kNoCatalogue, "Error: Message file not found.\n", true},
    {kNoMemory, "Error: Out of memory.\n", true},
    {kLanguageNotDefined, "Error: Language not defined in TORBEL.MSG\n", true},
}};

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A name that reads back as the default line it is written in: no more than kMaxName
// characters, no white space or '>', and no byte that would cut the line or end the file.
bool IsWritableName(std::string_view name) {
  if (name.size() > kMaxName) return false;
  for (char c : name) {
    if (c == '>' || c == '\0' || static_cast<uint8_t>(c) == kCtrlZ) return false;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return false;
  }
  return true;
}

}  // namespace

int16_t Catalogue::LoadLanguage(std::string_view name, bool explicit_name) {
  if (!stream_) return kNoCatalogue;
  table_.FreeMessages();
  stream_->Seek(0);
  std::string language(name);
  if (!explicit_name) {
    const int16_t result = ReadDefaults(language);
    if (result != kLanguageLoaded) return result;
  }
  const int16_t result = FindSection(language);
  if (result != kLanguageLoaded) return result;
  return ReadSection();
}

// The whole file is read; the last default line decides, and an empty name there cancels.
int16_t Catalogue::ReadDefaults(std::string& language) {
  default_name_.clear();
  for (;;) {
    const CatalogueLine line = ReadCatalogueLine();
    if (line == CatalogueLine::EndOfCatalogue) break;
    if (line == CatalogueLine::BadLine) return kBadCatalogue;
  }
  if (!default_name_.empty()) language = default_name_;
  return kLanguageLoaded;
}

int16_t Catalogue::FindSection(std::string_view language) {
  for (;;) {
    switch (ReadCatalogueLine()) {
      case CatalogueLine::SectionHead:
        if (EqualIgnoringCase(section_name_, language)) return kLanguageLoaded;
        break;
      case CatalogueLine::EndOfCatalogue:
        return kLanguageNotDefined;
      case CatalogueLine::BadLine:
        return kBadCatalogue;
      default:
        break;
    }
  }
}

int16_t Catalogue::ReadSection() {
  for (;;) {
    switch (ReadCatalogueLine()) {
      case CatalogueLine::MessageLine: {
        const int16_t added = table_.AddMessage(message_number_, message_text_);
        if (added == MessageTable::kDuplicate) return kDuplicateMessage;
        if (added == MessageTable::kOutOfMemory) return kNoMemory;
        break;
      }
      case CatalogueLine::SectionHead:
      case CatalogueLine::EndOfCatalogue:
        return kLanguageLoaded;
      case CatalogueLine::BadLine:
        return kBadCatalogue;
      default:
        break;
    }
  }
}

int Catalogue::SelectLanguage(std::string_view name, bool explicit_name) {
  const int16_t result = LoadLanguage(name, explicit_name);
  for (const Outcome& outcome : kOutcomes) {
    if (outcome.result != result) continue;
    if (!outcome.text.empty()) {
      console_.Report(outcome.failure ? platform::Severity::kError : platform::Severity::kWarning,
                      outcome.text);
    }
    return outcome.failure ? 1 : 0;
  }
  return 1;
}

int Catalogue::SetDefaultLanguage(std::string_view name) {
  if (!stream_ || !IsWritableName(name)) return 1;
  std::string line = "<default=";
  line += name;
  line += ">\n";
  if (!EndLastLine() || !stream_->SeekEnd() || !stream_->Write(line)) return 1;
  return file_->Flush() ? 0 : 1;
}

// A last line without its line end would swallow the appended line, so it gets one. After a
// final Ctrl-Z nothing is ever read, and the file is left as it ends.
bool Catalogue::EndLastLine() {
  if (!file_->SeekEnd()) return false;
  const uint64_t size = file_->Tell();
  if (size == 0) return true;
  uint8_t last = 0;
  if (!file_->Seek(size - 1) || file_->Read(&last, 1) != 1) return false;
  if (last == '\n' || last == kCtrlZ) return true;
  return stream_->SeekEnd() && stream_->Write("\n");
}

}  // namespace torbel::catalog
