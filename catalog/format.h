// SPDX-License-Identifier: GPL-3.0-or-later
// printf-style formatting of console texts with the caller's arguments and their kinds. A text
// from the catalogue is a format that may not fit the arguments: a conversion without a fitting
// argument is printed as it stands, and %n or anything unknown is never acted on. For the
// built-in texts the result equals printf's.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace torbel::catalog {

class FormatArg {
 public:
  enum class Kind : uint8_t { kInteger, kCharacter, kString };

  FormatArg(int value) : kind_(Kind::kInteger), integer_(value) {}       // %d, %ld
  FormatArg(long value) : kind_(Kind::kInteger), integer_(value) {}      // %d, %ld
  FormatArg(unsigned value) : kind_(Kind::kInteger), integer_(value) {}  // %d, %ld
  FormatArg(unsigned long value) : kind_(Kind::kInteger), integer_(static_cast<long long>(value)) {}
  // %c
  static FormatArg Character(char c) {
    return FormatArg(Kind::kCharacter, static_cast<unsigned char>(c));
  }
  FormatArg(const char* text) : kind_(Kind::kString), string_(text ? text : "") {}  // %s
  FormatArg(std::string_view text) : kind_(Kind::kString), string_(text) {}         // %s
  FormatArg(const std::string& text) : kind_(Kind::kString), string_(text) {}       // %s

  Kind kind() const { return kind_; }
  long long integer() const { return integer_; }
  std::string_view string() const { return string_; }

 private:
  FormatArg(Kind kind, long long value) : kind_(kind), integer_(value) {}
  Kind kind_;
  long long integer_ = 0;
  std::string_view string_;
};

// Formats like printf for %c %d %i %u %x %s %ld %%, with flags - 0 + space and a width and
// precision given as digits. Arguments are consumed in order; a conversion whose argument is
// missing or of another kind is copied to the output unchanged.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);
// The same with the arguments in a span, for callers that build them at run time.
std::string Format(std::string_view format, std::span<const FormatArg> args);

// Text that came from outside (the device's bytes, host names) as the console shows it: bytes
// below 0x20 and 0x7F in caret notation ("^[" for ESC, "^?" for DEL), so that no such text can
// move the cursor, clear the screen or retitle the operator's terminal.
std::string CaretNotation(std::string_view text);
// Formats a console text: as Format, with each string argument in caret notation.
std::string FormatForConsole(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace torbel::catalog
