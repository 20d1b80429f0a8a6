// SPDX-License-Identifier: GPL-3.0-or-later
// Printing a numbered message: its text is the format, the caller's arguments fill it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "catalog/format.h"
#include "catalog/message_table.h"
#include "platform/platform.h"

namespace torbel::catalog {

// Writes the number's text formatted with the arguments; nothing when the number has no text.
void PrintMessage(platform::Console& console, const MessageTable& table, uint16_t number,
                  std::initializer_list<FormatArg> args);

}  // namespace torbel::catalog
