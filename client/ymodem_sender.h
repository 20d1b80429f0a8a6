// SPDX-License-Identifier: GPL-3.0-or-later
// The device sending a YMODEM batch to the PC (after YR): waits for 'C' (or NAK for the
// checksum), sends header block 0 with name, size and time, the data in 1024-byte blocks (the
// last as a 128-byte block when fewer than 128 bytes remain), EOT, and after the last file an
// empty header. Every wait is bounded; a failure ends with the cancel sequence.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/local_file.h"
#include "client/ymodem_transfer.h"

namespace torbel::client::ymodem {

struct OutgoingFile {
  OutgoingFile(std::string name_, std::string data_, std::time_t mtime_,
               std::shared_ptr<FileSource> source_ = nullptr)
      : name(std::move(name_)), data(std::move(data_)), mtime(mtime_), source(std::move(source_)) {}

  std::string name;  // as announced
  std::string data;  // the bytes, unless `source` is set
  std::time_t mtime = 0;
  // When set, the bytes are read from this file as they are sent, and its size is announced.
  std::shared_ptr<FileSource> source;
};

struct SenderTimes {
  int first_request_ms = 60000;  // the PC invites every five seconds, ten times
  int request_ms = 15000;
  int ack_ms = 10000;
  int retries = 10;
};

TransferOutcome SendBatch(DeviceLink& link, const std::vector<OutgoingFile>& files,
                          Progress& progress, const SenderTimes& times = {});

}  // namespace torbel::client::ymodem
