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
  const char* flags;  // the options it takes, blank-separated ("" none)
  const char* usage;
  const char* summary;
  int (*run)(Session& session, const Args& args);
};

const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(const std::string& name);
// Checks the name and the number of arguments; kUsage with a message when they do not fit.
int CheckCommand(const std::vector<std::string>& words);
// Whether `args` holds the option `flag`; the arguments without the options.
bool HasFlag(const Args& args, const char* flag);
Args Positional(const Args& args);
// Runs words[0] with the rest as its arguments.
int RunCommand(Session& session, const std::vector<std::string>& words);
// The commands, one line each, for the help text.
std::string CommandList();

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
