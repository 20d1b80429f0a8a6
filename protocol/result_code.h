// SPDX-License-Identifier: GPL-3.0-or-later
// The result codes that a command reports to the device: 0 for success, otherwise one byte.
#pragma once

#include <cstdint>

namespace torbel::protocol {

enum ResultCode : uint8_t {
  kSuccess = 0x00,
  kWriteProtected = '!',  // critical error 0 on a disk
  kNoSuchFile = '#',      // K: nothing matches; L: cannot open; YS: nothing sent
  kNotReady = '$',        // critical error 2 on a disk
  kIncomplete = '%',      // a received file could not be completed and was deleted
  kFailed = '&',          // cannot create (S, T); other critical errors; YMODEM given up
  kCannotMakeDir = '+',   // M
  kNoDirectory = '-',     // H: cannot change; X: no such directory
  kCannotRemove = '/',    // X: exists but cannot be removed
  kRefused = '?',         // V; D without a command interpreter
  kCancelled = 0x18,      // the device cancelled a batch receive (CAN)
};

struct ResultMeaning {
  uint8_t code;
  const char* meaning;
};

// Every result code with its meaning in words, for consoles and clients.
inline constexpr ResultMeaning kResultMeanings[] = {
    {kSuccess, "success"},
    {kWriteProtected, "the disk is write-protected"},
    {kNoSuchFile, "no such file"},
    {kNotReady, "the drive is not ready"},
    {kIncomplete, "the received file could not be completed and was deleted"},
    {kFailed, "the operation failed (file cannot be created, disk error, or transfer given up)"},
    {kCannotMakeDir, "the directory cannot be created"},
    {kNoDirectory, "no such directory"},
    {kCannotRemove, "the directory cannot be removed"},
    {kRefused, "the request is refused"},
    {kCancelled, "the transfer was cancelled"},
};

// The meaning of a code in words, or nullptr for a byte that is no result code.
constexpr const char* MeaningOfResult(uint8_t code) {
  for (const ResultMeaning& m : kResultMeanings) {
    if (m.code == code) return m.meaning;
  }
  return nullptr;
}

}  // namespace torbel::protocol
