// SPDX-License-Identifier: GPL-3.0-or-later
// Device bytes of any kind into the command loop: ENQs, letters, argument lines, raw streams and
// YMODEM blocks, served against the Linux DOS layer on a temporary drive.
#include <cstddef>
#include <cstdint>

#include "fuzz/server_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static torbel::fuzz::FuzzDrive drive;
  torbel::fuzz::ServeInput(drive, data, size, [](torbel::server::Session& session) {
    torbel::server::RunCommandLoop(session);
  });
  return 0;
}
