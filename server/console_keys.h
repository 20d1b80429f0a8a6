// SPDX-License-Identifier: GPL-3.0-or-later
// The PC user's hot keys and the loopback mode: one look at the keyboard per pass of every wait
// for a byte from the device.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "link/link.h"

namespace torbel::server {

enum class HotKeyAction : uint8_t {
  kExit,      // leave through the ExitJump with the value 1
  kFlip,      // flip the option flag and print "ON" or "OFF"
  kNextPort,  // close the port, step ComPort (COM4 wraps to COM1), print it, open the port
};

struct HotKey {
  const char* name;
  bool extended;  // read as 0 followed by the scan code
  uint8_t code;   // the key byte, or the scan code of an extended key
  HotKeyAction action;
  uint8_t options::ServerOptions::*flag;  // kFlip only
};

inline constexpr uint8_t kEscKey = 0x1B;

inline constexpr HotKey kHotKeys[] = {
    {"ESC", false, kEscKey, HotKeyAction::kExit, nullptr},
    {"Alt-Q", true, 0x10, HotKeyAction::kFlip, &options::ServerOptions::Quiet},
    {"Alt-P", true, 0x19, HotKeyAction::kFlip, &options::ServerOptions::Chirps},
    {"Alt-S", true, 0x1F, HotKeyAction::kFlip, &options::ServerOptions::Slow},
    {"Alt-X", true, 0x2D, HotKeyAction::kExit, nullptr},
    {"Alt-C", true, 0x2E, HotKeyAction::kNextPort, nullptr},
    {"Alt-V", true, 0x2F, HotKeyAction::kFlip, &options::ServerOptions::Verbose},
};

class ConsoleKeys : public link::KeyPoller {
 public:
  explicit ConsoleKeys(core::Context& context) : context_(context) {}

  // Reads at most one key, never waiting for one. Acts on a hot key; in loopback mode echoes the
  // key byte (an extended key's scan code) as it is and feeds it to the receive ring. ESC and
  // Alt-X throw ExitJump{1}; an end asked for by the operating system throws ExitJump{1, status}
  // before any key is read.
  void PollConsoleKeys() override;

 private:
  void Act(const HotKey& key);
  void NextComPort();

  core::Context& context_;
};

}  // namespace torbel::server
