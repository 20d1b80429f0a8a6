// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/console_keys.h"

#include "catalog/format.h"
#include "server/exit_jump.h"

namespace torbel::server {

namespace {

// Fixed texts, the same in every language.
constexpr const char* kStateWords[2] = {"OFF", "ON"};
constexpr char kStateFormat[] = "%s\n";
constexpr char kPortFormat[] = "COM%d:\n";
constexpr uint8_t kComPorts = 4;

// The prefix flag and the code must both match: 0x10 is Alt-Q only behind the 0 prefix, and as a
// plain byte it finds nothing. A null result means an ordinary key.
const HotKey* FindHotKey(bool extended, uint8_t code) {
  for (const HotKey& key : kHotKeys) {
    if (key.extended == extended && key.code == code) return &key;
  }
  return nullptr;
}

}  // namespace

void ConsoleKeys::PollConsoleKeys() {
  platform::Console& console = context_.platform.console;
  // Looked at before the keyboard, so a requested end is noticed even when no key is waiting.
  if (const int status = console.EndRequested(); status != 0) throw ExitJump{1, status};
  if (!console.KeyWaiting()) return;
  uint8_t key = console.ReadKey();
  const bool extended = key == platform::kExtendedKeyPrefix;
  // A 0 with no scan code behind it (a NUL from a terminal) is dropped: the poll never waits.
  if (extended && !console.KeyWaiting()) return;
  if (extended) key = console.ReadKey();
  if (const HotKey* hot = FindHotKey(extended, key)) Act(*hot);
  // Comes after Act, so the flip and port keys are echoed and injected too, while the exit keys
  // have already thrown. After Alt-C the byte is injected once the port has been reopened.
  if (context_.options.Loopback == 1) {
    const char shown = static_cast<char>(key);
    console.Write(std::string_view(&shown, 1));
    context_.link.RingInject(key);
  }
}

void ConsoleKeys::Act(const HotKey& key) {
  switch (key.action) {
    case HotKeyAction::kExit:
      throw ExitJump{1};
    case HotKeyAction::kFlip: {
      uint8_t& flag = context_.options.*(key.flag);
      // Any nonzero value becomes 0, so the flag is 0 or 1 here and fits as the index into the two
      // state words.
      flag = flag == 0 ? 1 : 0;
      context_.Write(catalog::Format(kStateFormat, {kStateWords[flag]}));
      return;
    }
    case HotKeyAction::kNextPort:
      NextComPort();
      return;
  }
}

void ConsoleKeys::NextComPort() {
  options::ServerOptions& options = context_.options;
  context_.link.ClosePort();
  // ComPort counts from 0 and is printed plus one: 3 steps to (3 + 1) % 4 = 0, shown as COM1.
  options.ComPort = static_cast<uint8_t>((options.ComPort + 1) % kComPorts);
  context_.Write(catalog::Format(kPortFormat, {options.ComPort + 1}));
  context_.link.OpenPort();
}

}  // namespace torbel::server
