// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/key_decoder.h"

#include <cstdint>

#include "host/cp437.h"

namespace torbel::host {

namespace {

constexpr uint8_t kNul = 0x00;
constexpr uint8_t kCtrlAtScan = 0x03;  // the PC's extended code of Ctrl-@
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kEsc = 0x1B;
constexpr size_t kLongestSequence = 16;

// PC scan codes of the letters A to Z.
constexpr uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct NumberedKey {
  int number;
  uint8_t scan;
};
// ESC [ n ~ (xterm, VT220, Linux console and rxvt numbering).
constexpr NumberedKey kTildeKeys[] = {
    {1, scan::kHome},   {2, scan::kInsert},   {3, scan::kDelete}, {4, scan::kEnd},
    {5, scan::kPageUp}, {6, scan::kPageDown}, {7, scan::kHome},   {8, scan::kEnd},
    {11, scan::kF1},    {12, 0x3C},           {13, 0x3D},         {14, 0x3E},
    {15, 0x3F},         {17, 0x40},           {18, 0x41},         {19, 0x42},
    {20, 0x43},         {21, scan::kF10},     {23, scan::kF11},   {24, scan::kF12},
};

struct FinalKey {
  char final;
  uint8_t scan;
};
// ESC [ x and ESC O x, with or without a modifier parameter.
constexpr FinalKey kFinalKeys[] = {
    {'A', scan::kUp},   {'B', scan::kDown}, {'C', scan::kRight}, {'D', scan::kLeft},
    {'H', scan::kHome}, {'F', scan::kEnd},  {'P', scan::kF1},    {'Q', 0x3C},
    {'R', 0x3D},        {'S', 0x3E},
};

// Alt with a key that is neither a letter nor a digit: the PC's scan code for it (US layout;
// with Alt held the PC ignores Shift, so a shifted symbol gives its key's code). Terminals send
// these as ESC and the key's byte. Bytes not listed have no Alt code on the PC.
struct AltSymbol {
  uint8_t byte;
  uint8_t scan;
};
constexpr AltSymbol kAltSymbols[] = {
    {'-', 0x82},  {'_', 0x82}, {'=', 0x83}, {'+', 0x83},  {'[', 0x1A}, {'{', 0x1A}, {']', 0x1B},
    {'}', 0x1B},  {';', 0x27}, {':', 0x27}, {'\'', 0x28}, {'"', 0x28}, {'`', 0x29}, {'~', 0x29},
    {'\\', 0x2B}, {'|', 0x2B}, {',', 0x33}, {'<', 0x33},  {'.', 0x34}, {'>', 0x34}, {'/', 0x35},
    {'?', 0x35},  {'!', 0x78}, {'@', 0x79}, {'#', 0x7A},  {'$', 0x7B}, {'%', 0x7C}, {'^', 0x7D},
    {'&', 0x7E},  {'*', 0x7F}, {'(', 0x80}, {')', 0x81},
};
// The control keys that have an Alt code.
constexpr AltSymbol kAltControls[] = {
    {0x08, 0x0E},  // Alt-Backspace, as Ctrl-H
    {0x7F, 0x0E},  // Alt-Backspace, as DEL
    {0x09, 0xA5},  // Alt-Tab
    {0x0D, 0x1C},  // Alt-Enter, as CR
    {0x0A, 0x1C},  // Alt-Enter, as LF
    {0x1B, 0x01},  // Alt-Esc
};

// The scan code of Alt with the key that sends `byte`, or 0 when the PC has none.
uint8_t AltChordScan(uint8_t byte) {
  if (const uint8_t scan = AltScanCode(byte); scan != 0) return scan;
  for (const AltSymbol& symbol : kAltSymbols) {
    if (symbol.byte == byte) return symbol.scan;
  }
  for (const AltSymbol& control : kAltControls) {
    if (control.byte == byte) return control.scan;
  }
  return 0;
}

// The outcome of looking at the bytes after an ESC. kRefeed: the bytes before the last one are
// decided (`scan`, when not 0, is their key), and the last one starts anew.
enum class Match { kIncomplete, kKey, kDrop, kRefeed };

struct Decision {
  Match match;
  uint8_t scan = 0;
};

Decision ByFinal(char final) {
  for (const FinalKey& key : kFinalKeys) {
    if (key.final == final) return {Match::kKey, key.scan};
  }
  return {Match::kDrop};
}

Decision ByNumber(int number) {
  for (const NumberedKey& key : kTildeKeys) {
    if (key.number == number) return {Match::kKey, key.scan};
  }
  return {Match::kDrop};
}

// ESC [ followed by parameters and a final byte; ESC [ [ A to E are the Linux console's F1 to F5.
Decision MatchCsi(const std::string& seq) {
  if (seq.size() < 3) return {Match::kIncomplete};
  if (seq[2] == '[') {
    if (seq.size() < 4) return {Match::kIncomplete};
    if (seq[3] >= 'A' && seq[3] <= 'E') return {Match::kKey, uint8_t(scan::kF1 + seq[3] - 'A')};
    return {Match::kDrop};
  }
  int first = 0;  // the first parameter; a modifier after ';' is ignored
  bool in_first = true;
  for (size_t i = 2; i < seq.size() && i <= kLongestSequence; ++i) {
    const auto c = static_cast<unsigned char>(seq[i]);
    if (c >= 0x40 && c <= 0x7E) return c == '~' ? ByNumber(first) : ByFinal(static_cast<char>(c));
    if (c < 0x30 || c > 0x3F) return {Match::kDrop};
    if (c == ';') in_first = false;
    if (in_first && c >= '0' && c <= '9' && first < 1000) first = first * 10 + (c - '0');
  }
  return seq.size() > kLongestSequence ? Decision{Match::kDrop} : Decision{Match::kIncomplete};
}

size_t Utf8Length(uint8_t lead);

// ESC and a UTF-8 character (Alt with a key beyond ASCII): no PC key; the whole character is
// dropped. A byte that cannot continue it is not part of it.
Decision MatchAltUtf8(const std::string& seq) {
  const size_t length = Utf8Length(static_cast<uint8_t>(seq[1]));
  const auto last = static_cast<uint8_t>(seq.back());
  if (seq.size() > 2 && (last < 0x80 || last > 0xBF)) return {Match::kRefeed};
  return seq.size() < 1 + length ? Decision{Match::kIncomplete} : Decision{Match::kDrop};
}

Decision MatchEscape(const std::string& seq, bool utf8);

// ESC ESC: Alt-Esc, or Alt with a key whose own sequence follows (rxvt's Alt-Up is ESC ESC [ A).
Decision MatchEscEsc(const std::string& seq, bool utf8) {
  if (seq.size() < 3) return {Match::kIncomplete};
  if (seq[2] == '[' || seq[2] == 'O') return MatchEscape(seq.substr(1), utf8);
  return {Match::kRefeed, AltChordScan(0x1B)};
}

Decision MatchEscape(const std::string& seq, bool utf8) {
  if (seq.size() < 2) return {Match::kIncomplete};
  const auto second = static_cast<uint8_t>(seq[1]);
  if (second == '[') {
    Decision d = MatchCsi(seq);
    if (d.match == Match::kKey && d.scan == 0) d.match = Match::kDrop;
    return d;
  }
  if (second == 'O') {
    if (seq.size() < 3) return {Match::kIncomplete};
    return ByFinal(seq[2]);
  }
  if (second == 0x1B) return MatchEscEsc(seq, utf8);
  if (utf8 && Utf8Length(second) != 0) return MatchAltUtf8(seq);
  // Any other byte after ESC is an Alt chord, never an ESC of its own.
  const uint8_t scan = AltChordScan(second);
  return scan != 0 ? Decision{Match::kKey, scan} : Decision{Match::kDrop};
}

// What a sequence cut off by the pause stands for: a lone ESC is ESC; ESC with one byte is Alt
// with that key (ESC [ is Alt-[, ESC O Alt-O, ESC ESC Alt-Esc); anything longer is dropped.
uint8_t CutOffEscape(const std::string& seq) {
  if (seq.size() != 2) return 0;
  return AltChordScan(static_cast<uint8_t>(seq[1]));
}

size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

char32_t DecodeUtf8(const std::string& seq) {
  const size_t n = seq.size();
  char32_t c = static_cast<uint8_t>(seq[0]) & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<uint8_t>(seq[i]) & 0x3F);
  return c;
}

}  // namespace

uint8_t AltScanCode(uint8_t ascii) {
  if (ascii >= 'a' && ascii <= 'z') return kLetterScan[ascii - 'a'];
  if (ascii >= 'A' && ascii <= 'Z') return kLetterScan[ascii - 'A'];
  if (ascii >= '1' && ascii <= '9') return static_cast<uint8_t>(0x78 + ascii - '1');
  if (ascii == '0') return 0x81;
  return 0;
}

void KeyDecoder::Feed(uint8_t byte, uint64_t now_ns) {
  Expire(now_ns);
  // A byte that shows the pending bytes to be no sequence ends them and is then taken anew.
  bool taken = false;
  while (!taken) {
    if (pending_.empty()) {
      taken = true;
      if (byte == kEsc || (utf8_ && Utf8Length(byte) != 0)) {
        pending_.assign(1, static_cast<char>(byte));
        pending_since_ = now_ns;
      } else {
        Plain(byte);
      }
    } else if (static_cast<uint8_t>(pending_[0]) == kEsc) {
      taken = FeedEscape(byte);
    } else {
      taken = FeedUtf8(byte);
    }
  }
}

bool KeyDecoder::FeedEscape(uint8_t byte) {
  pending_.push_back(static_cast<char>(byte));
  const Decision d = MatchEscape(pending_, utf8_);
  switch (d.match) {
    case Match::kIncomplete:
      return true;
    case Match::kKey:
      Extended(d.scan);
      break;
    case Match::kDrop:
      break;
    case Match::kRefeed:
      pending_.clear();
      if (d.scan != 0) Extended(d.scan);
      return false;
  }
  pending_.clear();
  return true;
}

bool KeyDecoder::FeedUtf8(uint8_t byte) {
  if (byte < 0x80 || byte > 0xBF) {
    Resolve();
    return false;
  }
  pending_.push_back(static_cast<char>(byte));
  if (pending_.size() < Utf8Length(static_cast<uint8_t>(pending_[0]))) return true;
  const char32_t c = DecodeUtf8(pending_);
  pending_.clear();
  const uint8_t pc = c < 0x80 ? static_cast<uint8_t>(c) : UnicodeToCp437(c);
  if (pc == 0) return true;  // no such character on the PC
  after_cr_ = false;
  keys_.push_back(pc);
  return true;
}

// Without more input: a lone ESC is ESC, a cut-off sequence is the Alt chord of its one byte or
// nothing, and a UTF-8 lead byte without its continuation is an 8-bit meta key.
void KeyDecoder::Resolve() {
  if (pending_.empty()) return;
  const std::string seq = pending_;
  pending_.clear();
  if (static_cast<uint8_t>(seq[0]) != kEsc) {
    for (char c : seq) Plain(static_cast<uint8_t>(c));
  } else if (seq.size() == 1) {
    Plain(kEsc);
  } else if (const uint8_t scan = CutOffEscape(seq); scan != 0) {
    Extended(scan);
  }
}

void KeyDecoder::Expire(uint64_t now_ns) {
  if (!pending_.empty() && now_ns - pending_since_ >= kEscapePauseNs) Resolve();
}

void KeyDecoder::Finish() {
  Resolve();
}

uint64_t KeyDecoder::Deadline() const {
  return pending_.empty() ? UINT64_MAX : pending_since_ + kEscapePauseNs;
}

void KeyDecoder::Plain(uint8_t byte) {
  const bool after_cr = after_cr_;
  after_cr_ = byte == kCr;
  if (byte == kCtrlC) return;
  if (byte == kNul) {
    Extended(kCtrlAtScan);  // Ctrl-@ (Ctrl-Space on many terminals), as the PC gives it
    return;
  }
  if (byte == kLf) {
    if (!after_cr) keys_.push_back(kCr);  // CR LF is one Enter
    return;
  }
  const uint8_t low = byte & 0x7F;
  const bool letter = (low >= 'a' && low <= 'z') || (low >= 'A' && low <= 'Z');
  if (byte >= 0x80 && letter) {
    Extended(AltScanCode(low));  // 8-bit meta
    return;
  }
  keys_.push_back(byte);
}

void KeyDecoder::Extended(uint8_t scan_code) {
  after_cr_ = false;
  keys_.push_back(0);
  keys_.push_back(scan_code);
}

uint8_t KeyDecoder::TakeKey() {
  const uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace torbel::host
