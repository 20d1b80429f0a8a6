// SPDX-License-Identifier: GPL-3.0-or-later
// The client's commands, one table that the command line, the prompt and the help text read.
// Each command returns the client's exit status (exit_status.h) and prints its own errors.
#pragma once

#include <string>
#include <vector>

#include "client/session.h"

namespace torbel::client {

using Args = std::vector<std::string>;

struct CommandSpec {
  const char* name;
  size_t min_args;
  size_t max_args;    // SIZE_MAX: any number
  const char* flags;  // the options it takes, blank-separated ("" none): "-f --stream"
  const char* usage;
  const char* summary;
  int (*run)(Session& session, const Args& args);
};

const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(const std::string& name);
// Checks the name, the options and the number of arguments; kUsage with a message when they do
// not fit.
int CheckCommand(const std::vector<std::string>& words);
// A command's arguments in one form: its options (getopt_long: anywhere, long forms such as
// --force given as their short ones), "--", then the other words; "--" ends the options. A
// command without options keeps its words as they are.
// False with the reason for an option the command does not take.
bool NormalizeArgs(const CommandSpec& command, const Args& args, Args& normalized,
                   std::string& error);
// On normalized arguments: whether the option `flag` was given; the words that are no options.
bool HasFlag(const Args& args, const char* flag);
Args Positional(const Args& args);
// help, or help COMMAND: the commands, or one command's usage and summary.
int RunHelp(const Args& args);
// A word as a shell takes it back: as it is when it holds only safe characters, else quoted.
std::string ShellWord(const std::string& word);
// Runs words[0] with the rest as its arguments.
int RunCommand(Session& session, const std::vector<std::string>& words);
// The commands, usage and summary each, for the help text (at most 80 columns).
std::string CommandList();
// `text` with each line longer than `width` broken at blanks; a broken line goes on below the
// start of its text ("      summary", "  130  meaning").
std::string FitToWidth(const std::string& text, size_t width = 80);

// The handlers, by the request they make.
int RunSpeed(Session& session, const Args& args);
int RunPwd(Session& session, const Args& args);
int RunCd(Session& session, const Args& args);
int RunDir(Session& session, const Args& args);
int RunDel(Session& session, const Args& args);
int RunMkdir(Session& session, const Args& args);
int RunRmdir(Session& session, const Args& args);
int RunResult(Session& session, const Args& args);
int RunGet(Session& session, const Args& args);
int RunPut(Session& session, const Args& args);
int RunYget(Session& session, const Args& args);
int RunYput(Session& session, const Args& args);

}  // namespace torbel::client
