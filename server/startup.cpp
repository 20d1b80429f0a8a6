// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/startup.h"

#include <span>

#include "catalog/catalogue.h"
#include "catalog/message_numbers.h"
#include "core/context.h"
#include "server/command_line.h"
#include "server/command_loop.h"
#include "server/console_keys.h"
#include "server/exit_jump.h"
#include "server/startup_steps.h"

namespace torbel::server {

using enum catalog::MessageNumber;

namespace {

// The replies take DOS's critical errors for the whole run; the hook goes when they go.
class CriticalErrorHook {
 public:
  CriticalErrorHook(platform::Dos& dos, core::Replies& replies) : dos_(dos) {
    dos_.InstallCriticalErrorHandler(&replies);
  }
  ~CriticalErrorHook() { dos_.InstallCriticalErrorHandler(nullptr); }
  CriticalErrorHook(const CriticalErrorHook&) = delete;
  CriticalErrorHook& operator=(const CriticalErrorHook&) = delete;

 private:
  platform::Dos& dos_;
};

// The open port, given back on every way out; shutdown closes it first of all.
class OpenedPort {
 public:
  explicit OpenedPort(link::Link& link) : link_(link) { link_.OpenPort(); }
  ~OpenedPort() { Close(); }
  OpenedPort(const OpenedPort&) = delete;
  OpenedPort& operator=(const OpenedPort&) = delete;
  void Close() { link_.ClosePort(); }

 private:
  link::Link& link_;
};

// The catalogue beside the program, else the one in the user's configuration folder, where a
// user can write it when the program's folder belongs to the system.
bool OpenAnyCatalogue(platform::Dos& dos, catalog::Catalogue& catalogue) {
  if (catalogue.OpenCatalogue(kCatalogueName, dos.ProgramPath()) == 0) return true;
  const std::string config = dos.ConfigFolder();
  // The catalogue takes the folder of a program path: the folder with a '/' at its end.
  return !config.empty() && catalogue.OpenCatalogue(kCatalogueName, config + "/") == 0;
}

// Without a catalogue the built-in English texts are used; with one, its default language or
// English. A language that cannot be loaded leaves the numbered messages without text.
void SetUpMessages(core::Context& context, catalog::Catalogue& catalogue) {
  if (!OpenAnyCatalogue(context.platform.dos, catalogue)) {
    catalog::AddBuiltInMessages(context.messages);
    return;
  }
  catalogue.SelectLanguage(kStartLanguage, false);
}

// Serves until ESC, Alt-X or an end asked for by the operating system; the transfer state and
// any file a command holds are released before shutdown restores the start directory. Returns
// the status the program ends with.
int Serve(core::Context& context) {
  ConsoleKeys keys(context);
  context.link.SetKeyPoller(&keys);
  int status = 0;
  try {
    Session session(context);
    RunCommandLoop(session);
  } catch (const ExitJump& jump) {
    status = jump.status;
  }
  context.link.SetKeyPoller(nullptr);
  return status;
}

}  // namespace

int Run(platform::Platform& platform, int argc, const char* const* argv) {
  platform::Dos& dos = platform.dos;
  core::Context context(platform);
  context.options.TickDelay = TickDelayFor(dos.GetVersion());
  CriticalErrorHook hook(dos, context.replies);
  context.Write(kBanner);
  const StartState start = SaveStartState(dos);
  catalog::Catalogue catalogue(dos, platform.console, context.messages);
  SetUpMessages(context, catalogue);

  const std::span<const char* const> arguments =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1))
               : std::span<const char* const>();
  if (ReadCommandLine(context, catalogue, arguments) == CommandLineResult::kStop) return 1;

  context.Print(kMsgRunningOn, {context.options.ComPort + 1});
  OpenedPort port(context.link);
  // Only someone at a terminal can type ESC; a service without a keyboard says that it serves.
  if (platform.console.KeyboardIsTerminal()) {
    context.Print(kMsgPressEsc);
  } else {
    context.Write(kServingUntilStopped);
  }
  if (context.options.Quiet == 0) context.sound.StartTones();
  const int status = Serve(context);

  port.Close();
  RestoreStartState(dos, start);
  return status;
}

}  // namespace torbel::server
