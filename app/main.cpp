// SPDX-License-Identifier: GPL-3.0-or-later
// torbel on Linux: the PC's serial port, clock, console, speaker and DOS built from the host's
// devices and folders, handed to the server.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <span>

#include "app/info_options.h"
#include "host/cp437.h"
#include "host/dos/linux_dos.h"
#include "host/end_request.h"
#include "host/linux_clock.h"
#include "host/linux_console.h"
#include "host/linux_serial.h"
#include "host/linux_speaker.h"
#include "host/monotonic.h"
#include "platform/platform.h"
#include "server/startup.h"

namespace {

using namespace torbel;

// Status 0 when the whole text reached standard output, else 1.
int PrintInfo(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

// The platform lives here, so that by the return every file, the port and the terminal have
// been given back.
int Serve(int argc, char** argv) {
  const std::string codeset =
      host::LocaleCodeset(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
  host::LinuxConsole console(host::LinuxConsole::Setup{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                                                       codeset, getenv("JOURNAL_STREAM")});
  const bool utf8 = codeset == "UTF-8";
  host::LinuxSerialPort serial(console, [](const char* name) { return getenv(name); });
  host::LinuxClock clock(serial, console);
  host::ArmEndRequests(!console.KeyboardIsTerminal());
  host::LinuxSpeaker speaker(STDIN_FILENO);
  std::vector<std::string> warnings;
  std::string map;
  std::unique_ptr<platform::Dos> dos = host::CreateLinuxDos(argv[0], &warnings, &map);
  // What is served, said first: the drive letters and their folders.
  console.Write(host::HostTextAsCp437(map, utf8));
  for (const std::string& warning : warnings) {
    console.Report(platform::Severity::kWarning, host::HostTextAsCp437(warning, utf8));
  }
  platform::Platform platform{serial, clock, console, speaker, *dos};
  return server::Run(platform, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                               static_cast<size_t>(argc > 0 ? argc - 1 : 0));
  switch (host::FindInfoOption(arguments)) {
    case host::InfoOption::kHelp:
      return PrintInfo(host::HelpText());
    case host::InfoOption::kVersion:
      return PrintInfo(host::VersionText());
    case host::InfoOption::kNone:
      break;
  }
  host::MonotonicNs();  // the program's time starts here
  // A device program or console that goes away shows as a write error, not a signal; a write
  // past the user's file-size limit fails as on a full disk instead of killing the server.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  const int status = Serve(argc, argv);
  host::EndBySignal();
  return status;
}
