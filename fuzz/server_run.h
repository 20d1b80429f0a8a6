// SPDX-License-Identifier: GPL-3.0-or-later
// One fuzz input served by the real command loop (or one of its handlers) on the fake PC with
// the Linux DOS layer on the fuzz drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/context.h"
#include "fuzz/fuzz_drive.h"
#include "server/command_loop.h"

namespace torbel::fuzz {

// The first input byte chooses the options: bit 0 verbose, 1 quiet, 2 slow, 3 -z, 4 chirps.
void ApplyOptionByte(options::ServerOptions& options, uint8_t bits);

// Rebuilds the drive, schedules the device bytes, runs `serve` until the server is back at its
// wait for a request, and checks the run: no wait without the key poll, no spinning, no endless
// talk, nothing outside the drive touched.
void ServeInput(FuzzDrive& drive, const uint8_t* data, size_t size,
                const std::function<void(server::Session&)>& serve);

}  // namespace torbel::fuzz
