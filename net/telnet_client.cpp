// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/telnet_client.h"

namespace torbel::net {

namespace {

using namespace telnet;

// The options torbel performs itself, and those it asks the server to perform.
bool WeUse(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
bool TheyMayUse(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

void Put(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

// IAC SB COM-PORT-OPTION command value... IAC SE, with 0xFF in the value doubled.
void ComPortCommand(std::vector<uint8_t>& out, uint8_t command,
                    std::initializer_list<uint8_t> value) {
  Put(out, {kIac, kSb, kComPort, command});
  for (uint8_t b : value) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
  Put(out, {kIac, kSe});
}

void SetBaudCommand(std::vector<uint8_t>& out, uint32_t baud) {
  ComPortCommand(out, comport::kSetBaudRate,
                 {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                  static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)});
}

}  // namespace

void TelnetClient::Start(std::vector<uint8_t>& out) {
  for (uint8_t option : {kComPort, kBinary, kSuppressGoAhead}) {
    ours_[option] = Option::kAsked;
    Put(out, {kIac, kWill, option});
  }
  for (uint8_t option : {kBinary, kSuppressGoAhead}) {
    theirs_[option] = Option::kAsked;
    Put(out, {kIac, kDo, option});
  }
}

void TelnetClient::Escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
}

size_t TelnetClient::Decode(const uint8_t* in, size_t n, uint8_t* data, std::vector<uint8_t>& out) {
  size_t got = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = in[i];
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kCommand;
        } else {
          data[got++] = byte;
        }
        break;
      case State::kCommand:
        if (byte == kIac) {
          data[got++] = kIac;
          state_ = State::kData;
        } else {
          Command(byte);
        }
        break;
      case State::kOption:
        Negotiate(verb_, byte, out);
        state_ = State::kData;
        break;
      case State::kSub:
        SubByte(byte);
        break;
      case State::kSubCommand:
        SubCommand(byte);
        break;
    }
  }
  return got;
}

// The byte after IAC: a negotiation verb, the start of a subnegotiation, or a command without
// meaning on a serial port (NOP, data mark, break, go-ahead, ...), which is dropped.
void TelnetClient::Command(uint8_t byte) {
  if (byte >= kWill && byte <= kDont) {
    verb_ = byte;
    state_ = State::kOption;
  } else if (byte == kSb) {
    sub_.clear();
    state_ = State::kSub;
  } else if (byte > kSe && byte < kSb) {
    state_ = State::kData;
  } else {
    Malformed(State::kData);
  }
}

void TelnetClient::Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  if (verb == kDo || verb == kDont) {
    OurOption(verb == kDo, option, out);
  } else {
    TheirOption(verb == kWill, option, out);
  }
}

// DO or DONT from the server, about an option torbel would perform. Only a change of state is
// answered, so that two ends never loop on each other's answers.
void TelnetClient::OurOption(bool enable, uint8_t option, std::vector<uint8_t>& out) {
  Option& state = ours_[option];
  if (enable && !WeUse(option)) {
    Put(out, {kIac, kWont, option});
    return;
  }
  const Option was = state;
  if (enable) {
    state = Option::kYes;
    if (was == Option::kNo) Put(out, {kIac, kWill, option});
    if (option == kComPort && com_port_ != ComPortState::kAgreed) {
      com_port_ = ComPortState::kAgreed;
      SendSettings(out);
    }
    return;
  }
  state = Option::kNo;
  if (was == Option::kYes) Put(out, {kIac, kWont, option});
  if (option == kComPort) com_port_ = ComPortState::kRefused;
}

// WILL or WONT from the server, about an option it would perform. ECHO and everything else but
// binary mode and go-ahead suppression are refused: the line's data must come back unchanged.
void TelnetClient::TheirOption(bool enable, uint8_t option, std::vector<uint8_t>& out) {
  Option& state = theirs_[option];
  if (enable && !TheyMayUse(option)) {
    Put(out, {kIac, kDont, option});
    return;
  }
  const Option was = state;
  state = enable ? Option::kYes : Option::kNo;
  if (enable && was == Option::kNo) Put(out, {kIac, kDo, option});
  if (!enable && was == Option::kYes) Put(out, {kIac, kDont, option});
}

void TelnetClient::SubByte(uint8_t byte) {
  if (byte == kIac) {
    state_ = State::kSubCommand;
  } else {
    AppendSub(byte);
  }
}

void TelnetClient::SubCommand(uint8_t byte) {
  if (byte == kIac) {
    state_ = State::kSub;
    AppendSub(kIac);
  } else if (byte == kSe) {
    EndSubnegotiation();
    state_ = State::kData;
  } else {
    Malformed(State::kData);
  }
}

void TelnetClient::AppendSub(uint8_t byte) {
  if (sub_.size() >= kMaxSubnegotiation) {
    // No subnegotiation of RFC 2217 is this long: the peer is not speaking Telnet. Going back
    // to data keeps the line usable instead of swallowing everything up to a distant IAC SE.
    Malformed(State::kData);
    return;
  }
  sub_.push_back(byte);
}

void TelnetClient::EndSubnegotiation() {
  if (sub_.size() < 2 || sub_[0] != kComPort) return;
  if (sub_[1] == comport::kServerReply + comport::kSetBaudRate && sub_.size() == 6) {
    confirmed_baud_ = static_cast<uint32_t>(sub_[2]) << 24 | static_cast<uint32_t>(sub_[3]) << 16 |
                      static_cast<uint32_t>(sub_[4]) << 8 | sub_[5];
  }
  // The other answers and the line and modem state notifications carry nothing torbel uses.
}

void TelnetClient::SetBaud(uint32_t baud, std::vector<uint8_t>& out) {
  baud_ = baud;
  if (com_port_ == ComPortState::kAgreed) SetBaudCommand(out, baud);
}

// The line as torbel drives a UART: the speed, 8 data bits, no parity, 2 stop bits, no flow
// control by the port (XON/XOFF is torbel's own, in the data), DTR and RTS raised.
void TelnetClient::SendSettings(std::vector<uint8_t>& out) {
  SetBaudCommand(out, baud_);
  ComPortCommand(out, comport::kSetDataSize, {8});
  ComPortCommand(out, comport::kSetParity, {comport::kParityNone});
  ComPortCommand(out, comport::kSetStopSize, {comport::kTwoStopBits});
  ComPortCommand(out, comport::kSetControl, {comport::kNoFlowControl});
  ComPortCommand(out, comport::kSetControl, {comport::kDtrOn});
  ComPortCommand(out, comport::kSetControl, {comport::kRtsOn});
}

void TelnetClient::Malformed(State next) {
  malformed_ = true;
  state_ = next;
}

bool TelnetClient::TakeMalformed() {
  const bool was = malformed_;
  malformed_ = false;
  return was;
}

}  // namespace torbel::net
