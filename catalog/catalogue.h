// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue file TORBEL.MSG beside the program: language sections of numbered texts and
// default lines naming the language to load when none is chosen. The file is held open in DOS
// text mode for the whole run, read line by line into the message table, and grows by one
// default line per language chosen on the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/message_table.h"
#include "platform/platform.h"
#include "platform/text_stream.h"

namespace torbel::catalog {

// The class of one catalogue line.
enum class CatalogueLine : uint8_t {
  BlankLine = 0,       // empty, white space only, or a comment
  SectionHead = 1,     // SectionName is set
  MessageLine = 2,     // MessageNumber and MessageText are set
  DefaultLine = 3,     // DefaultName is set
  EndOfCatalogue = 4,  // no more lines; the file is rewound
  BadLine = 6,
};

// Results of LoadLanguage.
enum LoadResult : int16_t {
  kLanguageLoaded = 0,
  kDuplicateMessage = 1,
  kNoCatalogue = 2,
  kBadCatalogue = -1,
  kNoMemory = -2,
  kLanguageNotDefined = -3,
};

constexpr size_t kMaxPiece = 510;  // a longer line is read as several lines
constexpr size_t kMaxName = 40;
constexpr size_t kMaxText = 2048;

class Catalogue {
 public:
  // The table must outlive the catalogue, which empties it when it closes.
  Catalogue(platform::Dos& dos, platform::Console& console, MessageTable& table);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // Opens the file of that name in the folder of the program's own host path (the current folder
  // when the path has no '/'), for reading and writing. 0 when open, 1 when absent or read-only.
  int OpenCatalogue(std::string_view file_name, std::string_view program_path);
  // Closes the file if open and empties the message table. Runs again at destruction.
  void CloseCatalogue();

  // Reads and classifies the next line (a piece of at most kMaxPiece characters).
  CatalogueLine ReadCatalogueLine();
  // The first position at or after `position` that is not white space, at most text.size().
  static size_t SkipBlanks(std::string_view text, size_t position);
  // Copies the name that starts at `position` (up to the terminator, white space or the end,
  // at most kMaxName characters) into `name`; true when it stopped at the terminator.
  static bool ReadBracketName(std::string_view line, size_t position, std::string& name,
                              char terminator);

  // Fills the table from the section of that name (case ignored); without `explicit_name` the
  // file's last default line, when it names one, takes the name's place. A LoadResult.
  int16_t LoadLanguage(std::string_view name, bool explicit_name);
  // LoadLanguage, with its outcome printed as a fixed English text; 1 on failure, else 0.
  int SelectLanguage(std::string_view name, bool explicit_name);
  // Appends the default line "<default=name>" to the file; 0 when written, else nonzero.
  int SetDefaultLanguage(std::string_view name);

  bool CatalogueFile() const { return stream_.has_value(); }
  const std::string& SectionName() const { return section_name_; }
  const std::string& DefaultName() const { return default_name_; }
  uint16_t MessageNumber() const { return message_number_; }
  const std::string& MessageText() const { return message_text_; }

 private:
  void CloseFile();
  bool ReadPiece();
  CatalogueLine EndOfFile();
  CatalogueLine ReadHeadLine(size_t position);
  CatalogueLine ReadMessageLine(size_t position);
  size_t OpenQuote(size_t position, char& quote) const;
  void AppendCharacter(size_t& position);
  bool TextEnds(size_t position) const;
  int16_t ReadDefaults(std::string& language);
  int16_t FindSection(std::string_view language);
  int16_t ReadSection();
  bool EndLastLine();

  platform::Dos& dos_;
  platform::Console& console_;
  MessageTable& table_;
  std::unique_ptr<platform::File> file_;
  std::optional<platform::TextStream> stream_;  // refers to *file_
  std::string piece_;
  std::string section_name_;
  std::string default_name_;
  uint16_t message_number_ = 0;
  std::string message_text_;
};

}  // namespace torbel::catalog
