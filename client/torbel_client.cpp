// SPDX-License-Identifier: GPL-3.0-or-later
// torbel-client: the device's side of the protocol as a command for the PC, for trying the
// server without a device and for scripts.
#include <errno.h>
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/commands.h"
#include "client/exit_status.h"
#include "client/interrupt.h"
#include "client/local_file.h"
#include "client/port.h"
#include "client/prompt.h"
#include "client/session.h"
#include "net/port_forms.h"
#include "port_locks/restore_on_exit.h"
#include "torbel/version.h"

namespace {

using namespace torbel::client;

// Reads the command line, opens the port and runs either one command or the prompt, and turns the
// outcome into the exit status. ParseArguments fills an Invocation, from which main works. What
// needs no port (help, the version, a command that fails its check) is settled first, so those
// cases neither open nor lock anything. Only then is the port chosen, opened and moved into the
// Session that the command or the prompt uses.
void PrintHelp() {
  // Put together at run time because the default path, the port forms, the commands and the exit
  // statuses come from functions. The long paragraphs have no line breaks of their own; the whole
  // text goes through FitToWidth before it is printed.
  const std::string text =
      "usage: torbel-client [-p PORT] [COMMAND [ARGS]]\n"
      "       torbel-client help [COMMAND]\n"
      "       torbel-client --help | --version\n"
      "\n"
      "Speaks the device's side of the torbel protocol on PORT (a serial device or the path "
      "of a virtual port; default $TORBEL_CLIENT_PORT, else " +
      DefaultPortPath() +
      ", the link that a server started with TORBEL_COM1=pty:PATH makes to its virtual port, "
      "used only in a folder of your own with mode 0700 and when it leads to a "
      "pseudo-terminal of yours) at 19200 baud 8N2, and at 38400 for YMODEM when the server "
      "is not in slow mode. Without COMMAND it reads commands from a prompt. The port is "
      "locked while a command runs (flock; for a serial device also a UUCP lock file): "
      "another client finds it busy.\n"
      "\n"
      "Options:\n"
      "  -p, --port PORT\n"
      "      the port to use: a serial device or a virtual port by its path, or one of\n" +
      torbel::net::PortFormsHelp("        ", false) +
      "  -h, --help\n"
      "      this text\n"
      "  --version\n"
      "      the version\n"
      "A command's own options may stand anywhere after it; -- ends them.\n"
      "\n"
      "Commands:\n" +
      CommandList() +
      "\n"
      "Progress bars appear on standard error when it is a terminal. Ctrl-C, SIGTERM, SIGHUP "
      "or SIGQUIT during a transfer tell the server to stop, remove the partial local file and "
      "exit 128+N; at the prompt Ctrl-C abandons the command or clears the line. A server "
      "still in a YMODEM transfer (an earlier client was killed in one) is stopped with the "
      "cancel sequence before the command. yget streams (the server sends without waiting "
      "for each block's ACK) on a virtual port, where no byte can be damaged; on a serial "
      "line it asks for each block unless --stream. Control bytes from the PC are shown in "
      "caret notation (^[).\n"
      "\n"
      "Exit status:\n" +
      ExitStatusTable();
  // fputs takes the text as data, so a percent sign in it, from the default path say, is printed
  // as it stands.
  std::fputs(FitToWidth(text).c_str(), stdout);
}

// Added to the open error only when the path does not exist.
constexpr const char* kVirtualPortHint =
    "To try without a device, start the server on a virtual port (TORBEL_COM1=pty torbel) and "
    "give the path it prints, e.g. -p /dev/pts/7";

// An empty port means that neither -p nor the environment named one; empty words mean the prompt.
// Otherwise words[0] is the command and the rest are its own arguments, not yet looked at.
struct Invocation {
  std::string port;
  std::vector<std::string> words;
  bool help = false;
  bool version = false;
};

// Returns kOk, or kUsage once the error has been printed; the invocation may then be half filled,
// so the caller must test the status first.
int ParseArguments(int argc, char** argv, Invocation& invocation) {
  const char* from_env = std::getenv("TORBEL_CLIENT_PORT");
  // Read before the options, so that -p replaces it. A variable that is set but empty counts as
  // not set, since main tests the port for being empty.
  if (from_env != nullptr) invocation.port = from_env;
  static const option kOptions[] = {{"port", required_argument, nullptr, 'p'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  // '+': the options end at the command, whose own words may begin with '-'.
  opterr = 0;
  for (;;) {
    // The ':' after '+' makes a missing argument come back as ':' instead of '?', which gives it a
    // message of its own.
    const int c = getopt_long(argc, argv, "+:hp:", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h':
        invocation.help = true;
        break;
      case 'V':
        invocation.version = true;
        break;
      case 'p':
        invocation.port = optarg;
        break;
      case ':':
        PrintError("-p needs a port: -p /dev/ttyUSB0, or the path of a virtual port");
        return exit_status::kUsage;
      default:
        // For an unknown short option optopt holds its letter, which may stand inside a cluster
        // such as -xh. For an unknown long one optopt is 0, and the word is the one getopt has
        // just stepped over, at optind - 1.
        PrintError("unknown option " +
                   (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                : std::string(argv[optind - 1])) +
                   " (see --help)");
        return exit_status::kUsage;
    }
  }
  // With "-p /dev/ttyUSB0 yget -f A.TXT" optind is 3, so the words are yget, -f and A.TXT: the -f
  // is left for the command.
  invocation.words.assign(argv + optind, argv + argc);
  return exit_status::kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: the port must not become standard input.
  KeepStandardDescriptors();
  // A reader of standard output that goes away shows as a write error.
  signal(SIGPIPE, SIG_IGN);
  // A crash still removes a UUCP lock file of ours; installed first, so that the client's own
  // handlers for the signals that end it take their place.
  torbel::host::GuardTerminalsOnExit();
  InstallSignalHandlers();
  Invocation invocation;
  const int parsed = ParseArguments(argc, argv, invocation);
  if (parsed != exit_status::kOk) return parsed;
  // Help wins when --version is given too, and a command after either is ignored.
  if (invocation.help) {
    PrintHelp();
    return exit_status::kOk;
  }
  if (invocation.version) {
    std::printf("torbel-client %s\n", TORBEL_VERSION);
    return exit_status::kOk;
  }
  if (!invocation.words.empty() && invocation.words[0] == "help") {
    return RunHelp(Args(invocation.words.begin() + 1, invocation.words.end()));
  }
  if (!invocation.words.empty()) {
    // A mistake in the command is reported even when the port is missing or busy.
    const int checked = CheckCommand(invocation.words);
    if (checked != exit_status::kOk) return checked;
  }
  // Kept because the path is filled in below: whether the user named the port decides both the
  // check of the default path and the advice in the error message.
  const bool given = !invocation.port.empty();
  if (!given) invocation.port = DefaultPortPath();
  std::string why;
  if (!given && !DefaultPortTrusted(invocation.port, why)) {
    PrintError("the default port is not used: " + why + " (give -p PORT)");
    return exit_status::kPort;
  }
  int error = 0;
  std::string busy;
  // A null port means failure. A text in busy tells that the port is in use and is tested first;
  // otherwise error holds the errno value for strerror.
  std::unique_ptr<DevicePort> port = DevicePort::Open(invocation.port, error, &busy);
  if (!port && !busy.empty()) {
    PrintError(invocation.port + " is busy: " + busy);
    return exit_status::kPort;
  }
  if (!port) {
    PrintError(
        "cannot open " + invocation.port + ": " + std::strerror(error) +
        (given ? ""
               : " (give -p PORT, set TORBEL_CLIENT_PORT, or start torbel with TORBEL_COM1=pty:" +
                     DefaultPortPath() + ")") +
        (error == ENOENT ? std::string(". ") + kVirtualPortHint : std::string()));
    return exit_status::kPort;
  }
  // The session takes over the port, so the local pointer is null from here on. Descriptor 2 is
  // asked about because the progress bars go to standard error.
  Session session(std::move(port), invocation.port, IsTerminal(2));
  if (invocation.words.empty()) return RunPrompt(session);
  const int status = RunCommand(session, invocation.words);
  // A signal that came during the command outranks the command's own status: after SIGINT, signal
  // 2, the exit status is 130.
  return InterruptSignal() != 0 ? ExitOfSignal(InterruptSignal()) : status;
}
