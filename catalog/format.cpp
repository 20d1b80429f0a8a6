// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/format.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace torbel::catalog {

namespace {

// Widths and precisions beyond this are not acted on, so a catalogue text cannot make one
// console line of megabytes.
constexpr unsigned kMaxWidth = 255;

// kNone marks the conversions that produce no digits; only AppendInteger reads the base.
enum class Base : uint8_t { kSigned, kUnsigned, kHex, kNone };

// The conversions acted on: the letter, the argument kind it takes, whether 'l' may precede it.
struct Conversion {
  char letter;
  FormatArg::Kind kind;
  bool takes_long;
  Base base;
};

// A letter absent from this table is never acted on. A new entry of an existing kind needs no
// change in AppendConversion, but a new integer base needs handling in Digits and AppendInteger.
constexpr std::array<Conversion, 6> kConversions = {{
    {'c', FormatArg::Kind::kCharacter, false, Base::kNone},
    {'s', FormatArg::Kind::kString, false, Base::kNone},
    {'d', FormatArg::Kind::kInteger, true, Base::kSigned},
    {'i', FormatArg::Kind::kInteger, true, Base::kSigned},
    {'u', FormatArg::Kind::kInteger, true, Base::kUnsigned},
    {'x', FormatArg::Kind::kInteger, true, Base::kHex},
}};

const Conversion* FindConversion(char letter) {
  for (const Conversion& conversion : kConversions) {
    if (conversion.letter == letter) return &conversion;
  }
  return nullptr;
}

// One parsed conversion, passed from ParseDirective to Fits and then to the Append functions. The
// end is set even when the conversion is unusable, so that Format can copy it and move on.
struct Directive {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  unsigned width = 0;
  // Absent and zero differ: without a precision the number 0 prints as "0", with precision 0 it
  // prints no digits.
  std::optional<unsigned> precision;
  bool is_long = false;
  bool in_bounds = true;
  const Conversion* conversion = nullptr;
  size_t end = 0;  // one past the last character of the conversion as written
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

unsigned ReadNumber(std::string_view format, size_t& at, bool& in_bounds) {
  unsigned value = 0;
  for (; at < format.size() && IsDigit(format[at]); ++at) {
    // Accumulation stops once the value passes 255, so it is at most 2559 and cannot overflow,
    // while the loop still steps over the remaining digits. For 99999 the value stays at 999 and
    // is reported out of bounds.
    if (value <= kMaxWidth) value = value * 10 + static_cast<unsigned>(format[at] - '0');
  }
  if (value > kMaxWidth) in_bounds = false;
  return value;
}

// Reads the conversion that starts at the '%' at `at`. When it stops at a character it does not
// know, `conversion` stays null and `end` is past that character (before a '%' or the end).
Directive ParseDirective(std::string_view format, size_t at) {
  Directive directive;
  size_t i = at + 1;
  // Flags may come in any order and repeat. A leading 0 is taken here, so "%05d" means zero fill
  // with width 5.
  for (; i < format.size(); ++i) {
    char c = format[i];
    if (c == '-') {
      directive.left = true;
    } else if (c == '0') {
      directive.zero = true;
    } else if (c == '+') {
      directive.plus = true;
    } else if (c == ' ') {
      directive.space = true;
    } else {
      break;
    }
  }
  directive.width = ReadNumber(format, i, directive.in_bounds);
  // A point without digits gives precision 0, as in printf.
  if (i < format.size() && format[i] == '.') {
    ++i;
    directive.precision = ReadNumber(format, i, directive.in_bounds);
  }
  if (i < format.size() && format[i] == 'l') {
    directive.is_long = true;
    ++i;
  }
  // Stopping before a '%' lets it start a conversion of its own: in "%5%d" the "%5" is copied and
  // "%d" still gets its argument.
  if (i >= format.size() || format[i] == '%') {
    directive.end = i;
    return directive;
  }
  directive.conversion = FindConversion(format[i]);
  directive.end = i + 1;
  return directive;
}

void Pad(std::string& out, size_t length, unsigned width, char fill) {
  // The comparison guards the unsigned subtraction; a field longer than its width is never cut.
  if (length < width) out.append(width - length, fill);
}

void AppendField(std::string& out, const Directive& directive, std::string_view field) {
  if (!directive.left) Pad(out, field.size(), directive.width, ' ');
  out.append(field);
  if (directive.left) Pad(out, field.size(), directive.width, ' ');
}

std::string Digits(unsigned long long magnitude, Base base, std::optional<unsigned> precision) {
  const unsigned radix = base == Base::kHex ? 16 : 10;
  std::string digits;
  // Digits come out lowest first and are inserted at the front. Zero skips the loop and gets its
  // "0" from the minimum length below.
  while (magnitude != 0) {
    digits.insert(digits.begin(), "0123456789abcdef"[magnitude % radix]);
    magnitude /= radix;
  }
  unsigned minimum = precision.value_or(1);
  if (digits.size() < minimum) digits.insert(0, minimum - digits.size(), '0');
  return digits;
}

// An integer as printf shows it: int or unsigned int without 'l', long or unsigned long with it.
void AppendInteger(std::string& out, const Directive& directive, long long value) {
  const Base base = directive.conversion->base;
  std::string sign;
  unsigned long long magnitude;
  if (base == Base::kSigned) {
    // Without 'l' the value is narrowed to int, so an unsigned argument of 4294967295 prints as -1
    // with %d.
    long long v = directive.is_long ? value : static_cast<int>(value);
    // The negation is done in unsigned arithmetic because the lowest long long has no positive
    // counterpart.
    magnitude =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    if (v < 0) {
      sign = "-";
    } else if (directive.plus) {
      sign = "+";
    } else if (directive.space) {
      sign = " ";
    }
  } else {
    magnitude =
        directive.is_long ? static_cast<unsigned long>(value) : static_cast<unsigned>(value);
  }
  std::string digits = Digits(magnitude, base, directive.precision);
  // Zero fill goes between sign and digits: -42 with "%06d" gives -00042. The '-' flag or a
  // precision cancels it, and the field is then padded with spaces.
  if (directive.zero && !directive.left && !directive.precision) {
    out.append(sign);
    Pad(out, sign.size() + digits.size(), directive.width, '0');
    out.append(digits);
    return;
  }
  AppendField(out, directive, sign + digits);
}

// The null tests come first because the later lines dereference both pointers. Kinds must match
// exactly, so a plain int does not satisfy %c; it takes FormatArg::Character.
bool Fits(const Directive& directive, const FormatArg* arg) {
  if (directive.conversion == nullptr || arg == nullptr || !directive.in_bounds) return false;
  if (directive.is_long && !directive.conversion->takes_long) return false;
  return arg->kind() == directive.conversion->kind;
}

void AppendConversion(std::string& out, const Directive& directive, const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kCharacter: {
      const char c = static_cast<char>(arg.integer());
      AppendField(out, directive, std::string_view(&c, 1));
      break;
    }
    case FormatArg::Kind::kString: {
      std::string_view text = arg.string();
      // Precision limits a string in bytes: "%.3s" shows abcdef as abc.
      if (directive.precision && *directive.precision < text.size())
        text = text.substr(0, *directive.precision);
      AppendField(out, directive, text);
      break;
    }
    case FormatArg::Kind::kInteger:
      AppendInteger(out, directive, arg.integer());
      break;
  }
}

}  // namespace

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  // The span refers to the list's own array, which lives until the caller's full expression ends.
  return Format(format, std::span<const FormatArg>(args.begin(), args.size()));
}

std::string Format(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size());
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    // "%%" is handled before parsing and uses up no argument; ParseDirective would stop at the
    // second '%' and find no conversion.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    Directive directive = ParseDirective(format, i);
    // A conversion the formatter knows takes its argument's place even when it cannot use it,
    // so the arguments after it still meet the conversions they were meant for.
    const FormatArg* arg = next != args.end() ? &*next : nullptr;
    // An unknown letter takes no argument, so "%q %d" with 7 prints "%q 7".
    if (directive.conversion != nullptr && arg != nullptr) ++next;
    if (Fits(directive, arg)) {
      AppendConversion(out, directive, *arg);
    } else {
      out.append(format.substr(i, directive.end - i));
    }
    // The end lies at least one past the '%', so the loop advances even for a lone '%' at the end
    // of the text.
    i = directive.end;
  }
  return out;
}

std::string CaretNotation(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown.push_back('^');
      // Flipping bit 0x40 gives the visible partner: 0x1B becomes 0x5B, '[', and 0x7F becomes
      // 0x3F, '?'.
      shown.push_back(static_cast<char>(byte ^ 0x40));
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

std::string FormatForConsole(std::string_view format, std::initializer_list<FormatArg> args) {
  std::vector<std::string> shown;
  // Without the reservation a growing vector would move its strings, and views of short strings
  // stored inside the objects would dangle.
  shown.reserve(args.size());  // the arguments below keep views of these strings
  std::vector<FormatArg> converted;
  converted.reserve(args.size());
  for (const FormatArg& arg : args) {
    if (arg.kind() != FormatArg::Kind::kString) {
      converted.push_back(arg);
      continue;
    }
    shown.push_back(CaretNotation(arg.string()));
    converted.emplace_back(std::string_view(shown.back()));
  }
  // Width and precision apply to the caret form, where a control byte counts as two characters.
  // Control characters in the format itself, such as a bell or line feed, pass through unchanged.
  return Format(format, std::span<const FormatArg>(converted));
}

}  // namespace torbel::catalog
