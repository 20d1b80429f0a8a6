// SPDX-License-Identifier: GPL-3.0-or-later
// A fake PC with the server's context on it, the built-in texts loaded, for the server's tests.
#pragma once

#include <string>

#include "catalog/message_table.h"
#include "core/context.h"
#include "tests/fake/fake_platform.h"

namespace torbel::server::testing {

struct ServerMachine {
  ServerMachine() { catalog::AddBuiltInMessages(context.messages); }

  // The console text of a built-in message without arguments.
  static std::string Message(uint16_t number) { return catalog::BuiltInMessage(number); }

  fake::FakePlatform fake;
  core::Context context{fake.platform};
};

// A tick far beyond any test's traffic: a key typed then ends a run only after everything else.
inline constexpr uint64_t kLastTick = 60000;

}  // namespace torbel::server::testing
