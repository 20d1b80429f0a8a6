// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/port_setting.h"

#include <string_view>

namespace torbel::host {

namespace {

// A value that starts with `prefix` (and, unless `rest` is allowed, is nothing more) is a port
// of `kind` whose path is the rest of the value.
struct PortForm {
  std::string_view prefix;
  PortKind kind;
  bool rest;
};

constexpr PortForm kForms[] = {
    {"pty", PortKind::kVirtual, false},     {"pty:", PortKind::kVirtual, true},
    {"tcp:", PortKind::kNetwork, true},     {"tcp-listen:", PortKind::kNetwork, true},
    {"rfc2217:", PortKind::kNetwork, true},
};

}  // namespace

PortSetting ReadPortSetting(uint8_t index, const char* value) {
  if (value == nullptr || *value == '\0') {
    return {PortKind::kDevice, "/dev/ttyS" + std::to_string(index)};
  }
  const std::string_view text = value;
  for (const PortForm& form : kForms) {
    if (!form.rest) {
      if (text == form.prefix) return {form.kind, ""};
      continue;
    }
    if (!text.starts_with(form.prefix)) continue;
    const std::string_view rest = text.substr(form.prefix.size());
    if (rest.empty()) return {PortKind::kInvalid, std::string(text)};
    return {form.kind, std::string(form.kind == PortKind::kNetwork ? text : rest)};
  }
  return {PortKind::kDevice, std::string(text)};
}

}  // namespace torbel::host
