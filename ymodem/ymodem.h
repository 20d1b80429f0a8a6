// SPDX-License-Identifier: GPL-3.0-or-later
// YMODEM batch transfers with the device: the PC receives (YR) or sends (YS). Each returns the
// ResultCode that the command loop keeps for YE.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "ymodem/transfer.h"

namespace torbel::ymodem {

// YR: receives a batch of files into the current directory (or where their names point).
uint8_t BatchReceive(core::Context& context, Transfer& transfer);
// YS: sends every plain file matching the pattern, then the empty header.
uint8_t BatchSend(core::Context& context, Transfer& transfer, const char* pattern);

}  // namespace torbel::ymodem
