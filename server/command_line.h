// The command line: TORBEL [drive][path] [options], read into the options from left to right.
#pragma once

#include <cstdint>
#include <span>

#include "catalog/catalogue.h"
#include "server/context.h"

namespace torbel::server {

enum class OptionAction : uint8_t {
  kComPort,   // -c#: a digit 1 to 4 must follow
  kLanguage,  // -l=name
  kSetFlag,   // the letter alone counts; the rest of the argument is not looked at
};

struct OptionLetter {
  char letter;  // lower case
  OptionAction action;
  uint8_t ServerOptions::*flag;  // kSetFlag only
};

inline constexpr OptionLetter kOptionLetters[] = {
    {'c', OptionAction::kComPort, nullptr},
    {'d', OptionAction::kSetFlag, &ServerOptions::Loopback},
    {'l', OptionAction::kLanguage, nullptr},
    {'p', OptionAction::kSetFlag, &ServerOptions::Chirps},
    {'q', OptionAction::kSetFlag, &ServerOptions::Quiet},
    {'s', OptionAction::kSetFlag, &ServerOptions::Slow},
    {'v', OptionAction::kSetFlag, &ServerOptions::Verbose},
    {'z', OptionAction::kSetFlag, &ServerOptions::CtrlZOnSuccess},
};

enum class CommandLineResult : uint8_t {
  kServe,  // every argument was taken
  kStop,   // an argument was refused and its message printed: the program ends with status 1
};

// Takes the arguments after the program's path one by one: options into the options record,
// drive and path arguments selected at once, languages loaded. Stops at the first error, leaving
// what earlier arguments changed.
CommandLineResult ReadCommandLine(Context& context, catalog::Catalogue& catalogue,
                                  std::span<const char* const> arguments);

}  // namespace torbel::server
