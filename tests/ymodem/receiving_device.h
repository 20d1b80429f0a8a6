// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted device for the send side: a YMODEM receiver that takes the server's blocks apart,
// answers them as a well-behaved device does, and lets a test replace any answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake/fake_platform.h"

namespace torbel::ymodem::testing {

class ReceivingDevice {
 public:
  enum class Kind { kHeader, kData, kEot, kOther };
  struct Event {
    Kind kind = Kind::kOther;
    uint8_t number = 0;
    std::string data;
    bool check_ok = false;
    int count = 0;  // how many events of this kind came before
  };
  struct File {
    std::string header;  // the 128 data bytes
    std::string data;    // blocks accepted, filler included
  };

  explicit ReceivingDevice(fake::FakeSerial& serial);
  ~ReceivingDevice() { serial_.on_transmit = nullptr; }
  // Sends the first start request.
  void Start() { serial_.Arrive(header_request); }

  std::string header_request = "C";  // before each header block
  std::string data_request = "C";    // before each file's data: "C", "G" or NAK
  // Returns the bytes to answer an event with, or nullopt for the default answer.
  std::function<std::optional<std::string>(const Event&)> answer;

  std::vector<Event> events;
  std::vector<File> files;
  bool batch_ended = false;

 private:
  void OnByte(uint8_t byte);
  void OnBlock();
  void Answer(const Event& event);
  void MoveOn(const Event& event);
  std::string DefaultAnswer(const Event& event) const;
  int Count(Kind kind) const;

  fake::FakeSerial& serial_;
  bool in_data_ = false;
  std::string block_;
  size_t need_ = 0;
  uint8_t expected_ = 1;
};

}  // namespace torbel::ymodem::testing
