// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "catalog/format.h"
#include "core/context.h"

namespace torbel::core {

void Context::Print(uint16_t number, std::initializer_list<catalog::FormatArg> args) {
  const std::string* text = messages.LookupMessage(number);
  if (text == nullptr) return;
  platform.console.Write(catalog::FormatForConsole(*text, args));
}

void Context::ReportFailure(uint8_t code) {
  if (options.Verbose == 0 || code == kSuccess) return;
  char name[8];
  if (code == kCancelled) {
    std::snprintf(name, sizeof name, "CAN");
  } else if (code > 0x20 && code < 0x7F) {
    std::snprintf(name, sizeof name, "%c", code);
  } else {
    std::snprintf(name, sizeof name, "0x%02X", code);
  }
  const char* meaning = protocol::MeaningOfResult(code);
  char line[160];
  std::snprintf(line, sizeof line, "Failed with %s: %s.\n", name,
                meaning != nullptr ? meaning : "an unknown result code");
  Write(line);
}

}  // namespace torbel::core
