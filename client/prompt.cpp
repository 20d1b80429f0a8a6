#include "client/prompt.h"

#include <cstdio>
#include <iostream>

#include "client/commands.h"
#include "client/exit_status.h"

#ifdef TORBEL_CLIENT_READLINE
#include <readline/history.h>
#include <readline/readline.h>

#include <cstdlib>
#endif

namespace torbel::client {

namespace {

bool ReadLine(std::string& line) {
#ifdef TORBEL_CLIENT_READLINE
  char* text = readline("torbel> ");
  if (text == nullptr) return false;
  line = text;
  if (*text != '\0') add_history(text);
  std::free(text);
  return true;
#else
  std::fputs("torbel> ", stdout);
  std::fflush(stdout);
  return static_cast<bool>(std::getline(std::cin, line));
#endif
}

}  // namespace

bool SplitWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      if (!in_word) words.emplace_back();
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      in_word = false;
    } else {
      if (!in_word) words.emplace_back();
      in_word = true;
      words.back().push_back(c);
    }
  }
  return !quoted;
}

int RunPrompt(Session& session) {
  int status = exit_status::kOk;
  std::string line;
  while (ReadLine(line)) {
    std::vector<std::string> words;
    if (!SplitWords(line, words)) {
      PrintError("unterminated quote");
      continue;
    }
    if (words.empty()) continue;
    if (words[0] == "quit" || words[0] == "exit") break;
    if (words[0] == "help") {
      std::fputs(CommandList().c_str(), stdout);
      continue;
    }
    status = RunCommand(session, words);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace torbel::client
