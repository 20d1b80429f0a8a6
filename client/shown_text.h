// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes from the PC as they may reach the user's terminal: control bytes in caret notation, so
// that a name or a listing cannot move the cursor, retitle the window or ring the bell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torbel::client {

// Appends `b`: printable bytes as they are, 0x00-0x1F as ^@-^_, DEL as ^?, and 0x80-0x9F (the
// C1 controls) as M-^@-M-^_.
void AppendShown(std::string& out, uint8_t b);
// The whole text so, except that UTF-8 characters (a local file's name) stay as they are; one
// that encodes a C1 control is shown as that control.
std::string Shown(std::string_view text);

}  // namespace torbel::client
