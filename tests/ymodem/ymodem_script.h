// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted device for the receive side: each time the server sends the step's byte, the
// device answers with the step's bytes (nothing: it stays silent).
#pragma once

#include <string>
#include <vector>

#include "link/link.h"
#include "server/exit_jump.h"
#include "tests/fake/fake_platform.h"

namespace torbel::ymodem::testing {

struct Step {
  char expect;
  std::string reply;
};

class ScriptedDevice {
 public:
  ScriptedDevice(fake::FakeSerial& serial, std::vector<Step> steps)
      : serial_(serial), steps_(std::move(steps)) {
    serial_.on_transmit = [this](uint8_t byte) {
      if (next_ < steps_.size() && static_cast<char>(byte) == steps_[next_].expect) {
        serial_.Arrive(steps_[next_++].reply);
      }
    };
  }
  ~ScriptedDevice() { serial_.on_transmit = nullptr; }
  size_t StepsDone() const { return next_; }

 private:
  fake::FakeSerial& serial_;
  std::vector<Step> steps_;
  size_t next_ = 0;
};

// ESC typed at the PC leaves the server from the wait where it is seen.
struct EscapePoller : link::KeyPoller {
  explicit EscapePoller(fake::FakeConsole& c) : console(c) {}
  void PollConsoleKeys() override {
    if (console.KeyWaiting() && console.ReadKey() == 0x1B) throw server::ExitJump{};
  }
  fake::FakeConsole& console;
};

}  // namespace torbel::ymodem::testing
