// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/commands.h"

#include <cstdint>
#include <cstdio>

#include "client/exit_status.h"

namespace torbel::client {

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"speed", 0, 0, "", "speed", "the line speed the server uses for YMODEM (C)", RunSpeed},
      {"pwd", 0, 0, "", "pwd", "the server's current drive and directory (H)", RunPwd},
      {"cd", 1, 1, "", "cd PATH", "change the server's current drive or directory (H)", RunCd},
      {"dir", 0, 1, "", "dir [ARG]", "list a directory; ARG as for DOS DIR (D)", RunDir},
      {"del", 1, 1, "", "del PATTERN", "delete the files that match (K)", RunDel},
      {"mkdir", 1, 1, "", "mkdir DIR", "create a directory (M)", RunMkdir},
      {"rmdir", 1, 1, "", "rmdir DIR", "remove an empty directory (X)", RunRmdir},
      {"get", 1, 2, "-f", "get [-f] REMOTE [LOCAL]",
       "fetch a file as a raw stream (L); LOCAL a file, a folder or - for standard output; "
       "-f replaces an existing file",
       RunGet},
      {"put", 1, 2, "", "put LOCAL [REMOTE]",
       "store a file as a raw stream (S); files holding the byte 0x1A need yput", RunPut},
      {"yget", 1, 2, "-f --stream --no-stream", "yget [-f] [--stream|--no-stream] PATTERN [DIR]",
       "fetch the matching files by YMODEM (YS, then YE) into DIR (created when missing); "
       "--stream asks for the streaming send (the default on a virtual port)",
       RunYget},
      {"yput", 1, SIZE_MAX, "", "yput FILE[=NAME]...",
       "store files by YMODEM (YR, then YE), each under its own 8.3 name or NAME", RunYput},
      {"result", 0, 0, "", "result", "the result of the last YMODEM transfer (YE)", RunResult},
  };
  return commands;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

int CheckCommand(const std::vector<std::string>& words) {
  if (words.empty()) return exit_status::kUsage;
  const CommandSpec* command = FindCommand(words[0]);
  if (command == nullptr) {
    PrintError("unknown command '" + words[0] + "' (see --help)");
    return exit_status::kUsage;
  }
  const Args args(words.begin() + 1, words.end());
  // Only commands with options read words starting with '-' as options: DOS names may too.
  const bool takes_flags = command->flags[0] != '\0';
  for (const std::string& word : args) {
    if (!takes_flags || word.size() < 2 || word[0] != '-') continue;
    std::string flags = " ";
    flags.append(command->flags).push_back(' ');
    std::string wanted = " ";
    wanted.append(word).push_back(' ');
    if (flags.find(wanted) == std::string::npos) {
      PrintError(words[0] + ": unknown option " + word + " (usage: " + command->usage + ")");
      return exit_status::kUsage;
    }
  }
  const size_t n = takes_flags ? Positional(args).size() : args.size();
  // H with an empty argument reports the current directory instead of changing it.
  const bool empty_path = words[0] == "cd" && !args.empty() && args[0].empty();
  if (n < command->min_args || n > command->max_args || empty_path) {
    PrintError(std::string("usage: ") + command->usage);
    return exit_status::kUsage;
  }
  return exit_status::kOk;
}

bool HasFlag(const Args& args, const char* flag) {
  for (const std::string& word : args) {
    if (word == flag) return true;
  }
  return false;
}

Args Positional(const Args& args) {
  Args positional;
  for (const std::string& word : args) {
    if (word.size() < 2 || word[0] != '-') positional.push_back(word);
  }
  return positional;
}

int RunCommand(Session& session, const std::vector<std::string>& words) {
  const int checked = CheckCommand(words);
  if (checked != exit_status::kOk) return checked;
  const Args args(words.begin() + 1, words.end());
  return FindCommand(words[0])->run(session, args);
}

std::string CommandList() {
  std::string list;
  for (const CommandSpec& c : Commands()) {
    list += std::string("  ") + c.usage + "\n      " + c.summary + "\n";
  }
  return list;
}

}  // namespace torbel::client
