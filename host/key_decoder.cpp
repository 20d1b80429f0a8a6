#include "host/key_decoder.h"

#include <cstdint>

#include "host/cp437.h"

namespace torbel::host {

namespace {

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

// The outcome of looking at the bytes after an ESC.
enum class Match { kIncomplete, kKey, kDrop, kNotSequence };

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

Decision MatchEscape(const std::string& seq) {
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
  if (AltScanCode(second) != 0) return {Match::kKey, AltScanCode(second)};
  return {Match::kNotSequence};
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
  const Decision d = MatchEscape(pending_);
  switch (d.match) {
    case Match::kIncomplete:
      return true;
    case Match::kKey:
      Extended(d.scan);
      break;
    case Match::kDrop:
      break;
    case Match::kNotSequence:
      pending_.clear();
      Plain(kEsc);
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

// Without more input: a lone ESC is ESC, a cut-off sequence gives its ESC and then its bytes, and
// a UTF-8 lead byte without its continuation is an 8-bit meta key.
void KeyDecoder::Resolve() {
  if (pending_.empty()) return;
  const std::string seq = pending_;
  pending_.clear();
  for (char c : seq) Plain(static_cast<uint8_t>(c));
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
