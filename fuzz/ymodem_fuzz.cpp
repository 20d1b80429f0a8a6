// SPDX-License-Identifier: GPL-3.0-or-later
// Random device bytes into the YMODEM header parser and into the batch receive, which stores
// what it accepts on the temporary drive.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/server_run.h"
#include "ymodem/header.h"
#include "ymodem/ymodem.h"

namespace {

// Feeds the same input to two places: first straight to the header parser, then through ServeInput
// to the batch receive on the fuzz drive. Byte 0 therefore serves both as the first header byte
// and as the option byte of the served run.
void CheckHeader(const uint8_t* data, size_t size) {
  uint8_t block[128] = {};
  // Shorter input leaves the rest of the block zero; longer input is cut at 128 bytes.
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);
  const torbel::ymodem::HeaderFields fields = torbel::ymodem::ParseHeader(block);
  if (fields.name.size() > sizeof block) torbel::fuzz::Finding("header name beyond the block");
  if (fields.has_time) {
    const uint8_t* end = block + sizeof block;
    const auto* time = reinterpret_cast<const uint8_t*>(fields.time.data());
    // Checked before HeaderSeconds reads the text.
    if (time < block || time + fields.time.size() > end) {
      torbel::fuzz::Finding("header time beyond the block");
    }
    const torbel::ymodem::DosStamp stamp =
        torbel::ymodem::DosStampOfSeconds(torbel::ymodem::HeaderSeconds(fields.time));
    torbel::ymodem::SecondsOfDosStamp(stamp);
  }
  uint8_t rebuilt[128];
  const std::string name(fields.name);
  // A header that BuildHeader refuses is no finding; only one it accepts must parse back to the
  // same name.
  if (torbel::ymodem::BuildHeader(rebuilt, name, fields.size, fields.has_time ? fields.time : "") &&
      torbel::ymodem::ParseHeader(rebuilt).name != name) {
    torbel::fuzz::Finding("a rebuilt header names another file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One drive serves the whole process; ServeInput resets it for each nonempty input.
  static torbel::fuzz::FuzzDrive drive;
  CheckHeader(data, size);
  torbel::fuzz::ServeInput(drive, data, size, [](torbel::server::Session& session) {
    session.context.LastTransferResult =
        torbel::ymodem::BatchReceive(session.context, session.transfer);
  });
  return 0;
}
