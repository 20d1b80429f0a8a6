#include "catalog/format.h"
#include "core/context.h"

namespace torbel::core {

void Context::Print(uint16_t number, std::initializer_list<catalog::FormatArg> args) {
  const std::string* text = messages.LookupMessage(number);
  if (text == nullptr) return;
  platform.console.Write(catalog::Format(*text, args));
}

}  // namespace torbel::core
