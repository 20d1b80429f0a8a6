// SPDX-License-Identifier: GPL-3.0-or-later
// The client's side of Telnet (RFC 854) as a remote serial port speaks it (RFC 2217,
// COM-PORT-OPTION): data with 0xFF doubled, option negotiation, and the subnegotiations that set
// the port's speed, framing, flow control and modem lines. Bytes in, bytes out: no I/O here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torbel::net {

namespace telnet {
constexpr uint8_t kSe = 240;  // end of subnegotiation
constexpr uint8_t kNop = 241;
constexpr uint8_t kSb = 250;  // start of subnegotiation
constexpr uint8_t kWill = 251;
constexpr uint8_t kWont = 252;
constexpr uint8_t kDo = 253;
constexpr uint8_t kDont = 254;
constexpr uint8_t kIac = 255;  // interpret as command; doubled it is a data byte 0xFF

constexpr uint8_t kBinary = 0;  // 8-bit data without CR NUL stuffing
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;  // RFC 2217
}  // namespace telnet

// RFC 2217 commands from the client; the server answers each with its number plus 100.
namespace comport {
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kServerReply = 100;

constexpr uint8_t kParityNone = 1;
constexpr uint8_t kTwoStopBits = 2;
constexpr uint8_t kNoFlowControl = 1;
constexpr uint8_t kDtrOn = 8;
constexpr uint8_t kRtsOn = 11;
}  // namespace comport

class TelnetClient {
 public:
  enum class ComPortState { kAsked, kAgreed, kRefused };

  // The offers made at connect: COM-PORT-OPTION, binary both ways, no go-aheads both ways.
  void Start(std::vector<uint8_t>& out);
  // Decodes `n` received bytes; the data among them go to `data` (room for `n`; may be `in`
  // itself). Answers to the peer's negotiation are appended to `out`. Returns the data count.
  size_t Decode(const uint8_t* in, size_t n, uint8_t* data, std::vector<uint8_t>& out);
  // Appends `n` data bytes with each 0xFF doubled.
  static void Escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out);
  // Sets the remote port's speed: at once when the server has agreed to COM-PORT-OPTION,
  // otherwise together with the other settings when it agrees.
  void SetBaud(uint32_t baud, std::vector<uint8_t>& out);

  ComPortState com_port() const { return com_port_; }
  uint32_t baud() const { return baud_; }
  // The speed the server last reported as set (0 before its first answer).
  uint32_t confirmed_baud() const { return confirmed_baud_; }
  // True once after input that is not Telnet: an unknown command after IAC, a stray SE, a
  // subnegotiation that does not end.
  bool TakeMalformed();

  static constexpr size_t kMaxSubnegotiation = 64;

 private:
  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  enum class Option : uint8_t { kNo, kAsked, kYes };

  void Command(uint8_t byte);
  void Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
  void OurOption(bool enable, uint8_t option, std::vector<uint8_t>& out);
  void TheirOption(bool enable, uint8_t option, std::vector<uint8_t>& out);
  void SubByte(uint8_t byte);
  void SubCommand(uint8_t byte);
  void AppendSub(uint8_t byte);
  void EndSubnegotiation();
  void SendSettings(std::vector<uint8_t>& out);
  void Malformed(State next);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  std::array<Option, 256> ours_{};    // options we perform (WILL)
  std::array<Option, 256> theirs_{};  // options the server performs (DO)
  std::vector<uint8_t> sub_;
  ComPortState com_port_ = ComPortState::kAsked;
  uint32_t baud_ = 19200;
  uint32_t confirmed_baud_ = 0;
  bool malformed_ = false;
};

}  // namespace torbel::net
