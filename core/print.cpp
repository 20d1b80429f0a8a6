// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "catalog/format.h"
#include "core/context.h"

namespace torbel::core {

namespace {

// The numbered messages that report an error: a bad command line (1 to 4 and the usage text
// that follows), a request the server cannot do (8, 9) and a file it could not delete (17).
// The others tell what the server does.
platform::Severity SeverityOf(uint16_t number) {
  switch (number) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
    case 17:
      return platform::Severity::kError;
    default:
      return platform::Severity::kInfo;
  }
}

}  // namespace

void Context::Print(uint16_t number, std::initializer_list<catalog::FormatArg> args) {
  const std::string* text = messages.LookupMessage(number);
  if (text == nullptr) return;
  const platform::Severity severity = SeverityOf(number);
  if (severity == platform::Severity::kInfo) {
    platform.console.Write(catalog::FormatForConsole(*text, args));
  } else {
    platform.console.Report(severity, catalog::FormatForConsole(*text, args));
  }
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
