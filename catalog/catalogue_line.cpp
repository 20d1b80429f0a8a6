// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>
#include <utility>

#include "catalog/catalogue.h"

namespace torbel::catalog {

namespace {

// Sorts catalogue text into classes of line and leaves the parsed name, number or text in the
// object's members. Each call fetches a piece into piece_, and its first character that is not
// white space picks the reader for heads or messages. The helpers share piece_ and pass a position
// along it. A continued message replaces piece_ midway, so a position is good only for the piece
// it was found in.
constexpr std::string_view kDefaultKeyword = "default=";
constexpr std::string_view kLineBreakWord = "<cr>";

// The letter after a backslash (lower case only) and the control character it stands for.
constexpr std::array<std::pair<char, char>, 7> kEscapes = {{
    {'a', '\a'},
    {'b', '\b'},
    {'f', '\f'},
    {'n', '\n'},
    {'r', '\r'},
    {'t', '\t'},
    {'v', '\v'},
}};

// The range runs from tab to carriage return and so includes the line feed; that is why a line
// holding only its line end counts as blank.
bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal with case ignored for A to Z only; `lower` is in lower case already.
bool StartsWithIgnoringCase(std::string_view text, size_t position, std::string_view lower) {
  // The position is checked first because the sizes are unsigned: a position past the end would
  // make the subtraction wrap to a huge length.
  if (position > text.size() || text.size() - position < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (LowerAscii(text[position + i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

size_t Catalogue::SkipBlanks(std::string_view text, size_t position) {
  while (position < text.size() && IsBlank(text[position])) ++position;
  return position < text.size() ? position : text.size();
}

bool Catalogue::ReadBracketName(std::string_view line, size_t position, std::string& name,
                                char terminator) {
  name.clear();
  size_t at = position < line.size() ? position : line.size();
  // A name of exactly 40 characters is accepted if the terminator follows; with a 41st the loop
  // stops on that character and the result is false. "<us english>" fails too, since reading stops
  // at the space.
  while (at < line.size() && line[at] != terminator && !IsBlank(line[at]) &&
         name.size() < kMaxName) {
    name.push_back(line[at++]);
  }
  return at < line.size() && line[at] == terminator;
}

CatalogueLine Catalogue::ReadCatalogueLine() {
  if (!ReadPiece()) return EndOfFile();
  const size_t first = SkipBlanks(piece_, 0);
  if (first == piece_.size() || piece_[first] == ';') return CatalogueLine::BlankLine;
  if (piece_[first] == '<') return ReadHeadLine(first + 1);
  if (IsDigit(piece_[first])) return ReadMessageLine(first);
  return CatalogueLine::BadLine;
}

CatalogueLine Catalogue::ReadHeadLine(size_t position) {
  // The keyword is tried first, otherwise "<default=french>" would pass as a section named
  // "default=french".
  if (StartsWithIgnoringCase(piece_, position, kDefaultKeyword)) {
    // "<default=>" is a valid default line with an empty name, which clears what an earlier
    // default line had set.
    return ReadBracketName(piece_, position + kDefaultKeyword.size(), default_name_, '>')
               ? CatalogueLine::DefaultLine
               : CatalogueLine::BadLine;
  }
  return ReadBracketName(piece_, position, section_name_, '>') ? CatalogueLine::SectionHead
                                                               : CatalogueLine::BadLine;
}

CatalogueLine Catalogue::ReadMessageLine(size_t position) {
  uint32_t number = 0;
  for (; position < piece_.size() && IsDigit(piece_[position]); ++position) {
    // Masking at each digit keeps the number within 16 bits, so the multiplication cannot overflow
    // however many digits follow. 65537 comes out as 1.
    number = (number * 10 + static_cast<uint32_t>(piece_[position] - '0')) & 0xFFFF;
  }
  message_number_ = static_cast<uint16_t>(number);
  position = SkipBlanks(piece_, position);
  if (position == piece_.size() || piece_[position] != '=') return CatalogueLine::BadLine;

  message_text_.clear();
  char quote = 0;
  // White space before the text is dropped, so leading spaces survive only inside quotes. With
  // nothing after '=' the skip also passes the line end, and the text is empty.
  position = OpenQuote(SkipBlanks(piece_, position + 1), quote);
  // Each pass adds at most one character, so the text never exceeds kMaxText.
  while (!TextEnds(position) && message_text_.size() < kMaxText) {
    const char c = piece_[position];
    // The closing quote is dropped but does not end the text: "ab"cd in the file gives abcd.
    if (quote != 0 && c == quote) {
      quote = 0;
      ++position;
    } else if (c == '\\' && position + 1 < piece_.size() && piece_[position + 1] == '\n') {
      if (!ReadPiece()) return EndOfFile();
      // Each continued piece may open a quote of its own; one left open on the piece before does
      // not carry over.
      position = OpenQuote(SkipBlanks(piece_, 0), quote);
    } else {
      AppendCharacter(position);
    }
  }
  return CatalogueLine::MessageLine;
}

size_t Catalogue::OpenQuote(size_t position, char& quote) const {
  quote = 0;
  if (position < piece_.size() && (piece_[position] == '"' || piece_[position] == '\'')) {
    quote = piece_[position];
    ++position;
  }
  return position;
}

// A piece may lack a line end, being part of an overlong line or the last line of the file, so its
// end also ends the text.
bool Catalogue::TextEnds(size_t position) const {
  return position >= piece_.size() || piece_[position] == '\n';
}

void Catalogue::AppendCharacter(size_t& position) {
  const char c = piece_[position];
  if (c == '\\' && position + 1 < piece_.size()) {
    for (const auto& [letter, control] : kEscapes) {
      if (piece_[position + 1] == letter) {
        message_text_.push_back(control);
        position += 2;
        return;
      }
    }
  }
  // The word is matched in either case and becomes one line feed: a<CR>b yields three characters.
  if (StartsWithIgnoringCase(piece_, position, kLineBreakWord)) {
    message_text_.push_back('\n');
    position += kLineBreakWord.size();
    return;
  }
  // An unknown escape keeps its backslash; the character after it is read as ordinary text.
  message_text_.push_back(c);
  ++position;
}

}  // namespace torbel::catalog
