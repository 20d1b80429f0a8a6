// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: TORBEL [drive][path] [options], read into the options from left to right.
#pragma once

#include <cstdint>
#include <span>

#include "catalog/catalogue.h"
#include "core/context.h"

namespace torbel::server {

enum class OptionAction : uint8_t {
  kComPort,   // -c#: a digit 1 to 4 must follow
  kLanguage,  // -l=name
  kSetFlag,   // the letter alone counts; the rest of the argument is not looked at
};

struct OptionLetter {
  char letter;  // lower case
  OptionAction action;
  uint8_t options::ServerOptions::*flag;  // kSetFlag only
};

inline constexpr OptionLetter kOptionLetters[] = {
    {'c', OptionAction::kComPort, nullptr},
    {'d', OptionAction::kSetFlag, &options::ServerOptions::Loopback},
    {'l', OptionAction::kLanguage, nullptr},
    {'p', OptionAction::kSetFlag, &options::ServerOptions::Chirps},
    {'q', OptionAction::kSetFlag, &options::ServerOptions::Quiet},
    {'s', OptionAction::kSetFlag, &options::ServerOptions::Slow},
    {'v', OptionAction::kSetFlag, &options::ServerOptions::Verbose},
    {'z', OptionAction::kSetFlag, &options::ServerOptions::CtrlZOnSuccess},
};

enum class CommandLineResult : uint8_t {
  kServe,  // every argument was taken
  kStop,   // an argument was refused and its message printed: the program ends with status 1
};

// Takes the arguments after the program's path one by one: options into the options record,
// drive and path arguments selected at once, languages loaded. Stops at the first error, leaving
// what earlier arguments changed.
CommandLineResult ReadCommandLine(core::Context& context, catalog::Catalogue& catalogue,
                                  std::span<const char* const> arguments);

}  // namespace torbel::server
