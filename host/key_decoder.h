// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the bytes a Linux terminal sends for keys into the key bytes a PC keyboard gives: plain
// characters as they are, extended keys as 0 followed by the PC scan code. Alt+letter comes as
// ESC and the letter or as the letter with bit 7 set; function, cursor and editing keys come as
// xterm or Linux console escape sequences. A lone ESC is told from the start of a sequence by a
// pause after it; any other byte after ESC makes an Alt chord (its PC scan code, or nothing when
// the PC has none), never an ESC of its own. A NUL (Ctrl-@, Ctrl-Space) is the PC's extended
// Ctrl-@, 0 and 3, so that a 0 from the decoder always has its scan code behind it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace torbel::host {

namespace scan {
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kF11 = 0x85;
constexpr uint8_t kF12 = 0x86;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPageUp = 0x49;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPageDown = 0x51;
constexpr uint8_t kInsert = 0x52;
constexpr uint8_t kDelete = 0x53;
}  // namespace scan

// The PC scan code of Alt with a letter (either case) or a digit, or 0 for any other byte.
uint8_t AltScanCode(uint8_t ascii);

class KeyDecoder {
 public:
  static constexpr uint64_t kEscapePauseNs = 50000000;  // 50 ms

  // `utf8`: the terminal sends characters beyond ASCII as UTF-8; they become their code page 437
  // bytes, and only bytes that are no part of a UTF-8 character count as 8-bit meta.
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

  // One byte from the terminal, read at `now_ns`.
  void Feed(uint8_t byte, uint64_t now_ns);
  // Decides a pending sequence whose pause has passed by `now_ns`.
  void Expire(uint64_t now_ns);
  // The input has ended: decides a pending sequence at once.
  void Finish();
  // When a pending sequence will be decided without more input, or UINT64_MAX.
  uint64_t Deadline() const;

  bool HasKey() const { return !keys_.empty(); }
  uint8_t TakeKey();

 private:
  // Each gives false when the byte ended the pending bytes without being taken.
  bool FeedEscape(uint8_t byte);
  bool FeedUtf8(uint8_t byte);
  void Plain(uint8_t byte);
  void Extended(uint8_t scan_code);
  void Resolve();

  bool utf8_;
  bool after_cr_ = false;
  std::string pending_;
  uint64_t pending_since_ = 0;
  std::deque<uint8_t> keys_;
};

}  // namespace torbel::host
