// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>

#include "catalog/message_table.h"

namespace torbel::catalog {

namespace {

// Holds the console texts built into the program and hands them out singly by number or all at
// once to a MessageTable. The message number is itself the array index, and the bulk add goes
// through the same lookup, so both agree on which numbers have a text. Texts with %c, %d or %s are
// formats, so changing one means keeping its conversions in step with the arguments.
constexpr uint16_t kFirstBuiltIn = 1;
// The array length is this plus one, because slot 0 is a placeholder that keeps index and number
// equal.
constexpr uint16_t kLastBuiltIn = 24;

// Indexed by message number; number 7 has no text.
constexpr std::array<const char*, kLastBuiltIn + 1> kBuiltIn = {
    nullptr,
    "Error: Valid COM ports are 1, 2, 3 or 4\n\a",
    "\n\nUsage:   TORBEL [drive][path] [options]\n\n"
    "Drive:   Drive to use for disk functions (default=current).\n\n"
    "Options: -c# selects com port 1, 2, 3, or 4 (default=COM1).\n"
    "         -l=language selects and sets default language.  Use only once.\n"
    "         -p sound progress chirps every second (default=off).\n"
    "         -q selects quiet mode (default=off).\n"
    "         -s selects slow mode (19200) for slower computers (default=off).\n"
    "         -v selects verbose mode (default=off)\n\n",
    "Error: Cannot select drive %c:.\n\a",
    "Error: TORBEL options beging with - or /.\n",
    "TORBEL running on COM%d.\n\n",
    "Press ESC to exit.\n",
    nullptr,
    "\aError: Volume labeling and formatting are not supported!\n\n",
    "Error : Unrecognized command.\n",
    "Receiving %s\n",
    "Done.\n",
    "Sending %s\n",
    "Directory of %s\n",
    "Executing: '%s'\n",
    "XOFF received.\n",
    "Changing to %s\n",
    "Error: Cannot delete %s\n",
    "Deleting %s\n",
    "Opening %s\n",
    "Closing %s\n",
    "Creating directory %s\n",
    "Renaming %s to %s\n",
    "Creating %s\n",
    "Removing directory %s\n",
};

}  // namespace

const char* BuiltInMessage(uint16_t number) {
  // The array has 25 slots, so 25 and above yield null without being read; 0 and 7 yield null from
  // their slots.
  return number < kBuiltIn.size() ? kBuiltIn[number] : nullptr;
}

void AddBuiltInMessages(MessageTable& table) {
  for (uint16_t number = kFirstBuiltIn; number <= kLastBuiltIn; ++number) {
    // The null test leaves number 7 out of the table.
    if (const char* text = BuiltInMessage(number)) table.AddMessage(number, text);
  }
}

}  // namespace torbel::catalog
