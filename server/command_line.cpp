// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/command_line.h"

#include <string>

#include "catalog/message_numbers.h"

namespace torbel::server {

using enum catalog::MessageNumber;

namespace {

// Reads the program's arguments from left to right and applies each one before looking at the
// next. TakeArgument sorts an argument by its first character into an option or a drive and path;
// the Take functions change the options, the language or the current directory and return an
// ArgumentResult. ReadCommandLine turns that result into the remaining messages and stops at the
// first one that is not kTaken.
constexpr char kCannotSetDefault[] = "Error: Cannot set default language.\a\n";
// Fixed texts, the same in every language, that name a refused option before the usage text.
constexpr char kUnknownOptionText[] = "Error: Unknown option ";
constexpr char kLanguageFormText[] = "Error: Give the language as -l=name, not ";

// Tells ReadCommandLine what is still to be printed; a helper that has printed the whole message
// itself must return kStop, or the usage text would follow.
enum class ArgumentResult : uint8_t {
  kTaken,
  kBadComPort,     // message 1
  kUsage,          // message 2
  kUnknownOption,  // named in a line of its own, then message 2
  kLanguageForm,   // -l without '=': named, then message 2
  kStop,           // the message has been printed already
};

char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The result points into the constant table, so it stays valid; the letter must already be lower
// case to match.
const OptionLetter* FindOption(char letter) {
  for (const OptionLetter& option : kOptionLetters) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// `rest` is what follows the option letter.
ArgumentResult TakeComPort(core::Context& context, const char* rest) {
  // Only one character is read: "-c3" stores 2, and "-c12" is taken as port 1 and stores 0. A bare
  // "-c" has the terminator here, which is below '1' and is refused.
  const auto digit = static_cast<unsigned char>(rest[0]);
  if (digit < '1' || digit > '4') return ArgumentResult::kBadComPort;
  context.options.ComPort = static_cast<uint8_t>(digit - '1');
  return ArgumentResult::kTaken;
}

ArgumentResult TakeLanguage(core::Context& context, catalog::Catalogue& catalogue,
                            const char* rest) {
  if (rest[0] != '=') return ArgumentResult::kLanguageForm;
  const std::string_view name(rest + 1);
  // The language is selected before it is made the default, so a name that cannot be selected
  // never reaches SetDefaultLanguage.
  if (catalogue.SelectLanguage(name, true) != 0) return ArgumentResult::kStop;
  // Failing to set the default is only reported: the argument still counts as taken and reading
  // goes on.
  if (catalogue.SetDefaultLanguage(name) != 0)
    context.Report(platform::Severity::kError, kCannotSetDefault);
  return ArgumentResult::kTaken;
}

ArgumentResult TakeOption(core::Context& context, catalog::Catalogue& catalogue,
                          const char* argument) {
  // Folding the letter makes "-V" and "/v" the same option. argument[1] can be read because
  // TakeArgument has seen a non-null first character.
  const OptionLetter* option = FindOption(ToLower(argument[1]));
  // This return must stay ahead of any use of `rest`, which for a lone '-' points past the
  // terminator.
  if (option == nullptr) return ArgumentResult::kUnknownOption;
  // A lone '-' has the terminator as its letter, which no option has.
  const char* rest = argument + 2;
  switch (option->action) {
    case OptionAction::kComPort:
      return TakeComPort(context, rest);
    case OptionAction::kLanguage:
      return TakeLanguage(context, catalogue, rest);
    case OptionAction::kSetFlag:
      // One argument sets one flag: "-vq" sets Verbose and leaves Quiet alone.
      context.options.*(option->flag) = 1;
      return ArgumentResult::kTaken;
  }
  // Every case above returns, so an action without a case of its own would end here with the usage
  // text.
  return ArgumentResult::kUsage;
}

ArgumentResult TakeDriveAndPath(core::Context& context, const char* argument) {
  platform::Dos& dos = context.platform.dos;
  // "c:\tools" selects drive 'C' - 'A' = 2 first, then goes whole, drive included, to
  // ChangeDirectory. If that fails, the selected drive is not put back.
  if (argument[1] == ':') {
    // A drive that does not exist leaves the current drive as it was, without a message.
    dos.SelectDrive(static_cast<uint8_t>(ToUpper(argument[0]) - 'A'));
    // "c:" alone names no directory, so only the drive is selected.
    if (argument[2] == '\0') return ArgumentResult::kTaken;
  }
  if (dos.ChangeDirectory(argument) != platform::kDosOk) {
    context.Print(kMsgCannotSelectDrive, {catalog::FormatArg::Character(ToUpper(argument[0]))});
    return ArgumentResult::kStop;
  }
  return ArgumentResult::kTaken;
}

ArgumentResult TakeArgument(core::Context& context, catalog::Catalogue& catalogue,
                            const char* argument) {
  // '/' starts an option, so "/tools" is refused as an unknown option 't'; a path from the root
  // needs a backslash.
  if (argument[0] == '-' || argument[0] == '/') return TakeOption(context, catalogue, argument);
  if (IsAsciiLetter(argument[0]) || argument[0] == '\\') return TakeDriveAndPath(context, argument);
  // An empty argument, or one starting with a digit or a dot, ends here and gets two messages:
  // this one, then the usage text from ReadCommandLine.
  context.Print(kMsgNotAnOption);
  return ArgumentResult::kUsage;
}

}  // namespace

CommandLineResult ReadCommandLine(core::Context& context, catalog::Catalogue& catalogue,
                                  std::span<const char* const> arguments) {
  for (const char* argument : arguments) {
    switch (TakeArgument(context, catalogue, argument)) {
      case ArgumentResult::kTaken:
        continue;
      case ArgumentResult::kBadComPort:
        context.Print(kMsgBadComPort);
        return CommandLineResult::kStop;
      case ArgumentResult::kUnknownOption:
        context.Report(platform::Severity::kError,
                       std::string(kUnknownOptionText) + argument + "\n");
        context.Print(kMsgUsage);
        return CommandLineResult::kStop;
      case ArgumentResult::kLanguageForm:
        context.Report(platform::Severity::kError,
                       std::string(kLanguageFormText) + argument + "\n");
        context.Print(kMsgUsage);
        return CommandLineResult::kStop;
      case ArgumentResult::kUsage:
        context.Print(kMsgUsage);
        return CommandLineResult::kStop;
      case ArgumentResult::kStop:
        return CommandLineResult::kStop;
    }
  }
  // Reached with no arguments too, which leaves the options as the caller set them.
  return CommandLineResult::kServe;
}

}  // namespace torbel::server
