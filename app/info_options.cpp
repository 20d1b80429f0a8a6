// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/info_options.h"

#include <string_view>

#include "catalog/message_numbers.h"
#include "catalog/message_table.h"
#include "net/port_forms.h"
#include "torbel/version.h"

namespace torbel::host {

namespace {

// Builds the answers to the two informational options, which main prints instead of starting the
// server. FindInfoOption picks the answer, then HelpText or VersionText returns a fresh string
// that the caller owns. The help is joined from the built-in usage message, the two constants
// below and the port forms supplied by the net code, and nothing here changes shared state.
constexpr char kLinuxPartBeforePorts[] =
    "Also:    -d loopback: keys typed here stand in for the device's bytes (default=off).\n"
    "         -z H, K, M and X send Ctrl-Z after success (default=off).\n"
    "         --help shows this text, --version the version.\n"
    "\n"
    "Environment:\n"
    "  TORBEL_COM1 .. TORBEL_COM4  device of each COM port (default /dev/ttyS0 .. /dev/ttyS3),\n"
    "                              or one of\n";
// Deeper than the description column above, so the port forms stand as a list under "or one of".
constexpr char kPortFormIndent[] = "                                ";

// Begins with a row of the environment table, so the port forms before it must end with a newline.
constexpr char kLinuxPartAfterPorts[] =
    "  TORBEL_DRIVE_A .. _Z        host folder of a drive letter; FOLDER:ro is read-only\n"
    "                              (with none set, C: is the folder torbel starts in)\n"
    "  TORBEL_LOCK_DIR             folder of the UUCP lock files (default /run/lock)\n"
    "  TORBEL_TRACE=FILE           trace of every byte on the line, both directions\n"
    "  TORBEL_TRACE_MAX=SIZE       the trace's size limit (default 10M); the older part\n"
    "                              is kept as FILE.1\n"
    "  COMSPEC                     set but empty: the directory listing is refused\n"
    "  XDG_CONFIG_HOME             TORBEL.MSG is looked for beside the program, then in\n"
    "                              $XDG_CONFIG_HOME/torbel (default ~/.config/torbel)\n"
    "\n"
    "Hot keys:\n"
    "  ESC, Alt-X  end the server          Alt-C  close the port, open the next one\n"
    "  Alt-Q       quiet mode on or off    Alt-P  progress chirps on or off\n"
    "  Alt-S       slow mode on or off     Alt-V  verbose mode on or off\n"
    "\n"
    "Exit status: 0 after ESC or Alt-X, --help or --version; 1 after a command-line error,\n"
    "the usage text, or a language that cannot be loaded.\n";

}  // namespace

// The scan stops at the first match: "--version --help" gives kVersion, while "--help=x" matches
// nothing. The caller leaves out the program's own name.
InfoOption FindInfoOption(std::span<const char* const> arguments) {
  for (const char* argument : arguments) {
    // The view makes == compare characters, not pointers; a null argument is not allowed.
    const std::string_view word(argument);
    if (word == "--help") return InfoOption::kHelp;
    if (word == "--version") return InfoOption::kVersion;
  }
  // Also the result for an empty list.
  return InfoOption::kNone;
}

std::string HelpText() {
  // The usage text starts with two empty lines that set it off from the banner; alone it needs
  // none.
  std::string_view usage = catalog::BuiltInMessage(catalog::kMsgUsage);
  while (!usage.empty() && usage.front() == '\n') usage.remove_prefix(1);
  // The copy into std::string comes first because a string_view cannot be joined to a char array
  // with + here.
  return std::string(usage) + kLinuxPartBeforePorts + net::PortFormsHelp(kPortFormIndent, true) +
         kLinuxPartAfterPorts;
}

std::string VersionText() {
  // The newline is part of the text, since main prints it with fputs, which adds none.
  return std::string("torbel ") + TORBEL_VERSION + "\n";
}

}  // namespace torbel::host
