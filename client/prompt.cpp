// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/prompt.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "client/commands.h"
#include "client/exit_status.h"
#include "client/interrupt.h"
#include "client/local_file.h"

#ifdef TORBEL_CLIENT_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace torbel::client {

namespace {

constexpr const char* kPrompt = "torbel> ";
constexpr int kHistoryLines = 1000;

// How waiting for a line ended.
enum class Input { kLine, kEnd, kCleared, kTerminated };

// Input::kCleared or kTerminated for a pending interrupt, which it takes.
Input TakeInterrupt() {
  // Only Ctrl-C is the user's "not this line"; the others end the client.
  if (InterruptSignal() != SIGINT) return Input::kTerminated;
  ClearInterrupt();
  return Input::kCleared;
}

// Lines from standard input as they come, without a prompt (a script or a pipe) or after the
// plain prompt text (a terminal without line editing).
class PlainReader {
 public:
  // An input that cannot be read (opened for writing only) ends at once, as an empty one.
  PlainReader(bool prompt, bool readable) : prompt_(prompt), ended_(!readable) {}

  Input Read(std::string& line) {
    if (prompt_) {
      std::fputs(kPrompt, stdout);
      std::fflush(stdout);
    }
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return Input::kLine;
      }
      if (ended_) {
        if (buffer_.empty()) return Input::kEnd;
        line.swap(buffer_);
        buffer_.clear();
        return Input::kLine;
      }
      pollfd p = {STDIN_FILENO, POLLIN, 0};
      if (WaitReady(&p, 1, -1) < 0) {
        // A wait that cannot be made ends the input: trying it again would only spin.
        if (errno != EINTR) ended_ = true;
        if (errno != EINTR || !InterruptPending()) continue;
        buffer_.clear();
        const Input taken = TakeInterrupt();
        if (taken == Input::kCleared && prompt_) std::fputs("\n", stdout);
        return taken;
      }
      char chunk[4096];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) ended_ = true;
    }
  }

 private:
  bool prompt_;
  bool ended_;
  std::string buffer_;
};

#ifdef TORBEL_CLIENT_READLINE
// The prompt on a terminal, with line editing and history: readline's callback interface, so
// that the wait for a key is this client's own and Ctrl-C only clears the line.
class EditingReader {
 public:
  EditingReader() {
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    history_ = HistoryFile();
    // append_history needs the file to exist.
    if (!history_.empty() && read_history(history_.c_str()) != 0) write_history(history_.c_str());
  }
  ~EditingReader() {
    if (!history_.empty()) history_truncate_file(history_.c_str(), kHistoryLines);
  }

  Input Read(std::string& line) {
    got_.reset();
    ended_ = false;
    installed_ = true;
    rl_callback_handler_install(kPrompt, &EditingReader::OnLine);
    const Input input = Wait();
    Remove();
    if (input != Input::kLine) return input;
    line = *got_;
    if (!line.empty()) {
      add_history(line.c_str());
      if (!history_.empty()) append_history(1, history_.c_str());
    }
    return Input::kLine;
  }

 private:
  // Removed from inside the line handler too: readline would otherwise show the prompt again at
  // once, before the command's output.
  static void Remove() {
    if (installed_) rl_callback_handler_remove();
    installed_ = false;
  }

  static void OnLine(char* text) {
    Remove();
    if (text == nullptr) {
      ended_ = true;
      return;
    }
    got_ = std::string(text);
    std::free(text);
  }

  Input Wait() {
    for (;;) {
      pollfd p = {STDIN_FILENO, POLLIN, 0};
      const int ready = WaitReady(&p, 1, -1);
      // A terminal that went away or a wait that cannot be made ends the input, as its end
      // does: trying it again would only spin.
      const bool gone = ready > 0 && (p.revents & POLLIN) == 0;
      if (gone || (ready < 0 && errno != EINTR)) {
        std::fputs("\n", stdout);
        return Input::kEnd;
      }
      if (ready < 0) {
        if (TakeResize()) rl_resize_terminal();
        if (!InterruptPending()) continue;
        const Input taken = TakeInterrupt();
        if (taken == Input::kTerminated) return taken;
        rl_free_line_state();
        rl_callback_sigcleanup();
        rl_crlf();
        rl_replace_line("", 0);
        rl_on_new_line();
        rl_redisplay();
        continue;
      }
      rl_callback_read_char();
      if (ended_) {
        std::fputs("\n", stdout);
        return Input::kEnd;
      }
      if (got_) return Input::kLine;
    }
  }

  // $XDG_STATE_HOME/torbel/client_history, by default under ~/.local/state; "" when neither
  // can be found or made.
  static std::string HistoryFile() {
    std::string folder;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state != nullptr && state[0] == '/') {
      folder = std::string(state) + "/torbel";
    } else if (home != nullptr && home[0] == '/') {
      folder = std::string(home) + "/.local/state/torbel";
    } else {
      return "";
    }
    std::string error;
    return MakeFolders(folder, error) ? folder + "/client_history" : "";
  }

  static inline std::optional<std::string> got_;
  static inline bool ended_ = false;
  static inline bool installed_ = false;
  std::string history_;
};
#endif

std::string PromptHelp() {
  return CommandList() +
         "  help\n      this list\n"
         "  quit (or exit, or the end of the input)\n      leave the prompt\n";
}

// Runs one line; false when it asks to leave.
bool RunLine(Session& session, const std::string& line, int& status) {
  std::vector<std::string> words;
  if (!SplitWords(line, words)) {
    PrintError("unterminated quote");
    status = exit_status::kUsage;
    return true;
  }
  if (words.empty()) return true;
  if (words[0] == "quit" || words[0] == "exit") return false;
  if (words[0] == "help" && words.size() > 1) {
    status = RunHelp(std::vector<std::string>(words.begin() + 1, words.end()));
    return true;
  }
  if (words[0] == "help") {
    std::fputs(PromptHelp().c_str(), stdout);
    status = exit_status::kOk;
    return true;
  }
  status = RunCommand(session, words);
  std::fflush(stdout);
  return true;
}

template <typename Reader>
int Loop(Session& session, Reader& reader, bool terminal) {
  int status = exit_status::kOk;
  std::string line;
  for (;;) {
    const Input input = reader.Read(line);
    if (input == Input::kTerminated) return ExitOfSignal(InterruptSignal());
    if (input == Input::kEnd) break;
    if (input == Input::kCleared) continue;
    if (!RunLine(session, line, status)) break;
    if (InterruptSignal() != 0 && InterruptSignal() != SIGINT) {
      return ExitOfSignal(InterruptSignal());
    }
    // Ctrl-C abandoned the command, not the prompt.
    if (InterruptSignal() != 0) ClearInterrupt();
  }
  // At a terminal the user has seen every failure; a script learns of its last one.
  return terminal ? exit_status::kOk : status;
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
    } else if ((c == ' ' || c == '\t' || c == '\r') && !quoted) {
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
  const bool terminal = IsTerminal(STDIN_FILENO);
  const bool readable = IsReadable(STDIN_FILENO);
#ifdef TORBEL_CLIENT_READLINE
  if (terminal && readable) {
    EditingReader reader;
    return Loop(session, reader, true);
  }
#endif
  PlainReader reader(terminal && readable, readable);
  return Loop(session, reader, terminal);
}

}  // namespace torbel::client
