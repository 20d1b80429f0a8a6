// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of start-up and shutdown that can be checked one by one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos.h"
#include "torbel/version.h"

namespace torbel::server {

// "TORBEL", 0xFE, the version and the product line, the same in every language.
inline constexpr char kBanner[] =
    "\nTORBEL \xFE Version " TORBEL_VERSION "\n\nVantrel PC-based Storage Device Emulator.\n\n";

inline constexpr char kCatalogueName[] = "TORBEL.MSG";
// In place of message 6 when nobody can type ESC (a service): the port is open and served.
inline constexpr char kServingUntilStopped[] = "Serving until stopped.\n";
inline constexpr char kStartLanguage[] = "english";

// 1 for DOS 7.00 and 7.01 and later majors with those minor bytes, whose millisecond delay is
// unreliable: DelayMs then counts BIOS ticks. 7.10 reports the minor byte 10 and does not count.
uint8_t TickDelayFor(platform::Dos::Version version);

// What shutdown gives back: the break setting, the drive and its directory as "C:\WORK".
struct StartState {
  bool break_checking = false;
  uint8_t drive = 0;
  std::string directory;
};

// Saves the break setting, makes Ctrl-C and Ctrl-Break harmless, then saves drive and directory.
StartState SaveStartState(platform::Dos& dos);
// Changes back to the saved directory (its drive letter names the start drive whatever drive is
// current), selects the saved drive and restores the break setting.
void RestoreStartState(platform::Dos& dos, const StartState& state);

}  // namespace torbel::server
