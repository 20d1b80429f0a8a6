// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/commands.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "client/exit_status.h"
#include "client/local_file.h"

namespace torbel::client {

// Drives the commands from one static table that holds each name, its argument limits, options,
// help texts and handler. RunCommand first lets CheckCommand find the row, normalize the words and
// count the names, then normalizes again and calls the handler. For a command with options a "--"
// divides the normalized words: HasFlag reads what stands before it, Positional what comes after.
// The help functions build their text from the same rows and wrap it with FitToWidth.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"speed", 0, 0, "", "speed", "the line speed the server uses for YMODEM (C)", RunSpeed},
      {"pwd", 0, 0, "", "pwd", "the server's current drive and directory (H)", RunPwd},
      {"cd", 1, 1, "", "cd PATH", "change the server's current drive or directory (H)", RunCd},
      {"dir", 0, 1, "", "dir [ARG]", "list a directory; ARG as for DOS DIR (D)", RunDir},
      {"del", 1, 1, "", "del PATTERN", "delete the files that match (K)", RunDel},
      {"mkdir", 1, 1, "", "mkdir DIR", "create a directory (M)", RunMkdir},
      {"rmdir", 1, 1, "", "rmdir DIR", "remove an empty directory (X)", RunRmdir},
      {"get", 1, 2, "-f", "get [-f|--force] REMOTE [LOCAL]",
       "fetch a file as a raw stream (L); LOCAL a file, a folder, a device or FIFO (written "
       "through) or - for standard output; -f replaces an existing file",
       RunGet},
      {"put", 1, 2, "", "put LOCAL [REMOTE]",
       "store a file as a raw stream (S), LOCAL - for standard input (then give REMOTE); "
       "REMOTE must be an 8.3 name; files holding the byte 0x1A need yput",
       RunPut},
      {"yget", 1, 2, "-f --stream --no-stream", "yget [-f] [--stream|--no-stream] PATTERN [DIR]",
       "fetch the matching files by YMODEM (YS, then YE) into DIR (created when missing); only "
       "8.3 names that PATTERN finds are kept; quote PATTERN for the shell; --stream asks for the "
       "streaming send (the default on a virtual port)",
       RunYget},
      {"yput", 1, SIZE_MAX, "", "yput FILE[=NAME]...",
       "store files by YMODEM (YR, then YE), each under its own 8.3 name or NAME; -=NAME reads "
       "standard input",
       RunYput},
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

namespace {

// Each option of the commands: its long name and the form handlers look for.
struct CommandOption {
  const char* long_name;
  const char* form;
};
constexpr CommandOption kCommandOptions[] = {
    {"force", "-f"},
    {"stream", "--stream"},
    {"no-stream", "--no-stream"},
};

bool Takes(const CommandSpec& command, std::string_view form) {
  // The blanks at both ends let a form match only as a whole word; without them "-s" would be
  // found inside "--stream".
  const std::string flags = std::string(" ") + command.flags + " ";
  // Appended in order: " " + std::string(...) makes g++ 12 at -O3 warn of an overlap that
  // cannot be.
  return flags.find(std::string(" ").append(form).append(" ")) != std::string::npos;
}

// Commands such as yget want a pattern where the shell found local names: more words than it
// takes, some of them local files, means the shell expanded an unquoted pattern.
void HintExpandedPattern(const CommandSpec& command, const Args& positional) {
  if (positional.size() <= command.max_args) return;
  size_t local = 0;
  for (const std::string& word : positional) local += PathExists(word) ? 1 : 0;
  // With fewer than two existing names no hint is given, and the usage line stands alone.
  if (local < 2) return;
  PrintError(std::string(command.name) + ": " + std::to_string(positional.size()) +
             " names, most of them local files: did the shell expand a pattern? Quote it, as in " +
             command.name + " '*.*'");
}

}  // namespace

// Builds the getopt_long tables from the command's own flags, so another command's option counts
// as unknown. For yget the words *.TXT --stream --force become --stream -f -- *.TXT.
bool NormalizeArgs(const CommandSpec& command, const Args& args, Args& normalized,
                   std::string& error) {
  normalized.clear();
  if (command.flags[0] == '\0') {
    // Without options every word is a name: DOS names may begin with '-'.
    normalized = args;
    return true;
  }
  std::string shorts = ":";  // ':' first: getopt reports instead of printing
  std::vector<option> longs;
  for (const CommandOption& o : kCommandOptions) {
    if (!Takes(command, o.form)) continue;
    // A form with a single dash is also a short option; the others can be given only by their long
    // names.
    if (o.form[1] != '-') shorts.push_back(o.form[1]);
    // Adding 256 to the table index keeps long options apart from short ones, which come back as
    // their character: --force returns 256, --stream 257.
    longs.push_back(
        {o.long_name, no_argument, nullptr, static_cast<int>(&o - kCommandOptions) + 256});
  }
  // getopt_long finds the end of the table by this zero entry.
  longs.push_back({nullptr, 0, nullptr, 0});
  // getopt_long skips argv[0], so the command's name takes that place. The words are copied
  // because argv needs writable pointers; words must not change once argv points into its strings.
  std::vector<std::string> words = {command.name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Args flags;
  // getopt keeps its position in globals, and one RunCommand call scans twice, once in
  // CheckCommand and once itself.
  optind = 0;  // GNU getopt starts afresh
  opterr = 0;
  for (;;) {
    const int c = getopt_long(static_cast<int>(words.size()), argv.data(), shorts.c_str(),
                              longs.data(), nullptr);
    if (c == -1) break;
    if (c >= 256) {
      // Storing the form makes --force and -f the same word for HasFlag.
      flags.push_back(kCommandOptions[c - 256].form);
    } else if (c != '?' && c != ':') {
      flags.push_back(std::string("-") + static_cast<char>(c));
    } else {
      // For an unknown long option optopt is 0, and the offending word is the one just before
      // optind.
      const std::string bad = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                          : std::string(argv[optind - 1]);
      error =
          std::string(command.name) + ": unknown option " + bad + " (usage: " + command.usage + ")";
      return false;
    }
  }
  normalized = flags;
  // Written even when no option was given, so a name that begins with '-' still stands after the
  // marker and is not read as a flag.
  normalized.push_back("--");
  // GNU getopt has moved the names behind the options, so they all lie from optind on, in their
  // given order.
  for (int i = optind; i < static_cast<int>(words.size()); ++i) normalized.push_back(argv[i]);
  return true;
}

int CheckCommand(const std::vector<std::string>& words) {
  if (words.empty()) return exit_status::kUsage;
  const CommandSpec* command = FindCommand(words[0]);
  if (command == nullptr) {
    PrintError("unknown command '" + words[0] + "' (see --help)");
    return exit_status::kUsage;
  }
  Args args;
  std::string error;
  if (!NormalizeArgs(*command, Args(words.begin() + 1, words.end()), args, error)) {
    PrintError(error);
    return exit_status::kUsage;
  }
  // A command without options has no marker in its words; a "--" there is a name of its own and
  // must be counted.
  const Args positional = command->flags[0] == '\0' ? args : Positional(args);
  const size_t n = positional.size();
  // H with an empty argument reports the current directory instead of changing it.
  const bool empty_path = words[0] == "cd" && n == 1 && positional[0].empty();
  if (n < command->min_args || n > command->max_args || empty_path) {
    PrintError(std::string("usage: ") + command->usage);
    HintExpandedPattern(*command, positional);
    return exit_status::kUsage;
  }
  return exit_status::kOk;
}

bool HasFlag(const Args& args, const char* flag) {
  for (const std::string& word : args) {
    // What follows the marker is a name, so a file called -f does not switch the option on.
    if (word == "--") return false;
    if (word == flag) return true;
  }
  return false;
}

Args Positional(const Args& args) {
  // The first "--" is the marker that NormalizeArgs added; a later one is a name and is kept.
  const auto end = std::find(args.begin(), args.end(), "--");
  return end == args.end() ? args : Args(end + 1, args.end());
}

// The check must come first: it proves that the row exists, that the options parse and that the
// count fits. That is why the lookup is dereferenced and the second NormalizeArgs result ignored
// here, and why handlers such as RunCd can read args[0] without a test.
int RunCommand(Session& session, const std::vector<std::string>& words) {
  const int checked = CheckCommand(words);
  if (checked != exit_status::kOk) return checked;
  const CommandSpec& command = *FindCommand(words[0]);
  Args args;
  std::string error;
  NormalizeArgs(command, Args(words.begin() + 1, words.end()), args, error);
  return command.run(session, args);
}

int RunHelp(const Args& args) {
  if (args.empty()) {
    std::fputs(CommandList().c_str(), stdout);
    return exit_status::kOk;
  }
  // Only the first word is looked up; further ones are ignored.
  const CommandSpec* command = FindCommand(args[0]);
  if (command == nullptr) {
    PrintError("help: unknown command '" + args[0] + "'; the commands:");
    std::fputs(CommandList().c_str(), stderr);
    return exit_status::kUsage;
  }
  std::printf(
      "%s\n",
      FitToWidth(std::string("usage: ") + command->usage + "\n" + command->summary).c_str());
  return exit_status::kOk;
}

std::string ShellWord(const std::string& word) {
  constexpr std::string_view kSafe =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:@%";
  // An empty word must be quoted too, or the shell would drop it instead of passing an empty
  // argument.
  if (!word.empty() && word.find_first_not_of(kSafe) == std::string::npos) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string FitToWidth(const std::string& text, size_t width) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Continued lines start where the text after the line's leading blanks and first field
    // starts ("  130  meaning"), or where its text starts.
    const size_t lead = line.find_first_not_of(' ');
    size_t hanging = lead == std::string::npos ? 0 : lead;
    const size_t field_end = line.find("  ", hanging);
    // In "  130  meaning" the text starts at 2 and the field ends at 5, so the hanging indent
    // becomes 7. The limit of 12 keeps a double blank further right from being taken for the end
    // of a field.
    if (hanging > 0 && field_end != std::string::npos && field_end < 12) {
      hanging = line.find_first_not_of(' ', field_end);
    }
    while (line.size() > width) {
      // The search includes index width itself, since a blank there still leaves a piece of
      // exactly width characters.
      size_t cut = line.rfind(' ', width);
      // A cut within the indent would put out an empty piece and make no progress. The next blank
      // from width on is taken instead, so a word that is too long stays whole and its line
      // exceeds the width.
      if (cut == std::string::npos || cut <= hanging) cut = line.find(' ', width);
      if (cut == std::string::npos) break;
      out += line.substr(0, cut) + "\n";
      line = std::string(hanging, ' ') + line.substr(line.find_first_not_of(' ', cut));
    }
    out += line;
    // The last line gets a newline only if the text had one, so callers add their own.
    if (end < text.size()) out += "\n";
    at = end + 1;
  }
  return out;
}

std::string CommandList() {
  std::string list;
  for (const CommandSpec& c : Commands()) {
    // FitToWidth takes its hanging indent from these leading blanks: a wrapped usage goes on at
    // column 2, a summary at 6.
    list += FitToWidth(std::string("  ") + c.usage + "\n      " + c.summary) + "\n";
  }
  return list;
}

}  // namespace torbel::client
