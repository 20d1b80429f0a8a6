// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/print.h"

namespace torbel::catalog {

// Connects the table to the console: the stored text serves as the format, and a failed lookup
// returns before any output.
void PrintMessage(platform::Console& console, const MessageTable& table, uint16_t number,
                  std::initializer_list<FormatArg> args) {
  const std::string* text = table.LookupMessage(number);
  if (text == nullptr) return;
  console.Write(FormatForConsole(*text, args));
}

}  // namespace torbel::catalog
