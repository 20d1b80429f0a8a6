// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer state shared by the batch receive and the batch send: one instance per server,
// used by both directions in turn.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dos.h"
#include "protocol/block.h"

namespace torbel::ymodem {

// A header block's name can fill its 128 bytes; a name is kept whole, never cut into another.
constexpr uint16_t kNameRoom = 129;
constexpr uint16_t kTimeTextRoom = 20;    // at most 19 characters and a NUL
constexpr uint16_t kHeaderTimeRoom = 12;  // at most 11 octal digits and a NUL

struct Transfer {
  std::unique_ptr<platform::File> TransferFile;  // the file being received or sent
  uint8_t BlockBuffer[protocol::kLongBlock] = {};
  char TransferName[kNameRoom] = {};  // the name received, or the pattern of a send
  uint32_t TransferCount = 0;         // receive: bytes stored; send: the file's directory size
  uint32_t DeclaredSize = 0;          // the size the percentage is computed against; 0: none shown

  // Receive: the time field of the last header that had one.
  char TimeText[kTimeTextRoom] = {};
  // Send: the path of the file found last ("" when no more match), the state of its directory
  // search, and the octal time text of its header.
  char MatchPath[kNameRoom] = {};
  bool FirstSearch = false;
  platform::FindData Search;
  char HeaderTimeText[kHeaderTimeRoom] = {};
};

}  // namespace torbel::ymodem
