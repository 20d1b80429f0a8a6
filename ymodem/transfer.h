// The transfer state shared by the batch receive and the batch send: one instance per server,
// used by both directions in turn.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dos.h"

namespace torbel::ymodem {

struct Transfer {
  std::unique_ptr<platform::File> TransferFile;  // the file being received or sent
  uint8_t BlockBuffer[1024] = {};
  char TransferName[21] = {};  // the name received, or the pattern of a send
  uint32_t TransferCount = 0;  // receive: bytes stored; send: the file's directory size
  uint32_t DeclaredSize = 0;   // the size the percentage is computed against; 0: none shown
};

}  // namespace torbel::ymodem
