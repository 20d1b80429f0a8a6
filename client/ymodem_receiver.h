// SPDX-License-Identifier: GPL-3.0-or-later
// The device receiving a YMODEM batch from the PC (after YS): asks with 'C' for CRC-16, accepts
// 128- and 1024-byte blocks, acknowledges each, takes EOT as a file's end and an empty header as
// the batch's end. Streaming, it asks with 'G' instead: the PC sends the blocks without waiting
// for ACKs, so a damaged block cannot be asked for again and ends the batch. Files are written
// under temporary names and put in `dir` only when complete, cut to their announced size and
// dated with the header's time; a file that may not replace an existing one is skipped, and so
// is one whose name is not an 8.3 name that the requested pattern finds.
// Every wait is bounded.
#pragma once

#include <string>

#include "client/ymodem_transfer.h"

namespace torbel::client::ymodem {

struct ReceiverTimes {
  int request_ms = 3000;  // between 'C' requests
  int requests = 10;
  int block_ms = 10000;  // for the next block, EOT or the rest of a block
  int retries = 10;      // NAKs for one block
};

struct ReceiveOptions {
  std::string dir;         // where the files go ("" the working folder)
  std::string pattern{};   // what was asked for: only 8.3 names it finds are kept ("" all)
  bool stream = false;     // ask with 'G'
  bool overwrite = false;  // replace existing local files
};

TransferOutcome ReceiveBatch(DeviceLink& link, const ReceiveOptions& options, Progress& progress,
                             const ReceiverTimes& times = {});

}  // namespace torbel::client::ymodem
