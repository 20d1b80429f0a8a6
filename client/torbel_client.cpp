// SPDX-License-Identifier: GPL-3.0-or-later
// torbel-client: the device's side of the protocol as a command for the PC, for trying the
// server without a device and for scripts.
#include <errno.h>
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

namespace {

using namespace torbel::client;

void PrintHelp() {
  std::printf(
      "usage: torbel-client [-p PORT] [COMMAND [ARGS]]\n"
      "       torbel-client --help | --version\n"
      "\n"
      "Speaks the device's side of the torbel protocol on PORT (a serial device or the path of\n"
      "a virtual port; default $TORBEL_CLIENT_PORT, else %s,\n"
      "which a server started with TORBEL_COM1=pty:PATH links to its virtual port) at 19200\n"
      "baud 8N2, and at 38400 for YMODEM when the server is not in slow mode. Without COMMAND\n"
      "it reads commands from a prompt.\n"
      "\n"
      "Commands:\n%s"
      "\n"
      "Progress bars appear on standard error when it is a terminal.\n"
      "Ctrl-C (or SIGTERM) during a transfer tells the server to stop, removes the partial\n"
      "local file and exits 130 (143); at the prompt it abandons the command or clears the line.\n"
      "yget streams (the server sends without waiting for each block's ACK) on a virtual port,\n"
      "where no byte can be damaged; on a serial line it asks for each block unless --stream.\n"
      "\n"
      "Exit status:\n%s",
      DefaultPortPath().c_str(), CommandList().c_str(), ExitStatusTable().c_str());
}

constexpr const char* kVirtualPortHint =
    "To try without a device, start the server on a virtual port (TORBEL_COM1=pty torbel) and "
    "give the path it prints, e.g. -p /dev/pts/7";

struct Invocation {
  std::string port;
  std::vector<std::string> words;
  bool help = false;
  bool version = false;
};

int ParseArguments(int argc, char** argv, Invocation& invocation) {
  const char* from_env = std::getenv("TORBEL_CLIENT_PORT");
  if (from_env != nullptr) invocation.port = from_env;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      invocation.help = true;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      invocation.version = true;
    } else if (std::strcmp(argv[i], "-p") == 0) {
      if (i + 1 == argc) {
        PrintError("-p needs a port: -p /dev/ttyUSB0, or the path of a virtual port");
        return exit_status::kUsage;
      }
      invocation.port = argv[++i];
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      PrintError(std::string("unknown option ") + argv[i] + " (see --help)");
      return exit_status::kUsage;
    }
  }
  invocation.words.assign(argv + i, argv + argc);
  return exit_status::kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output that goes away shows as a write error.
  signal(SIGPIPE, SIG_IGN);
  InstallSignalHandlers();
  Invocation invocation;
  const int parsed = ParseArguments(argc, argv, invocation);
  if (parsed != exit_status::kOk) return parsed;
  if (invocation.help) {
    PrintHelp();
    return exit_status::kOk;
  }
  if (invocation.version) {
    std::printf("torbel-client %s\n", TORBEL_VERSION);
    return exit_status::kOk;
  }
  if (!invocation.words.empty()) {
    const int checked = CheckCommand(invocation.words);
    if (checked != exit_status::kOk) return checked;
  }
  const bool given = !invocation.port.empty();
  if (!given) invocation.port = DefaultPortPath();
  int error = 0;
  std::unique_ptr<DevicePort> port = DevicePort::Open(invocation.port, error);
  if (!port) {
    PrintError(
        "cannot open " + invocation.port + ": " + std::strerror(error) +
        (given ? ""
               : " (give -p PORT, set TORBEL_CLIENT_PORT, or start torbel with TORBEL_COM1=pty:" +
                     DefaultPortPath() + ")") +
        (error == ENOENT ? std::string(". ") + kVirtualPortHint : std::string()));
    return exit_status::kPort;
  }
  Session session(std::move(port), invocation.port, IsTerminal(2));
  if (invocation.words.empty()) return RunPrompt(session);
  const int status = RunCommand(session, invocation.words);
  return InterruptSignal() != 0 ? ExitOfSignal(InterruptSignal()) : status;
}
