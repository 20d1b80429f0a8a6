// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/port_setting.h"

#include <string_view>

#include "net/port_forms.h"

namespace torbel::host {

// An unset and an empty variable count alike, so index 2 gives /dev/ttyS2; text that matches no
// form is taken as a device path.
PortSetting ReadPortSetting(uint8_t index, const char* value) {
  if (value == nullptr || *value == '\0') {
    return {PortKind::kDevice, "/dev/ttyS" + std::to_string(index)};
  }
  const std::string_view text = value;
  const net::PortForm* form = net::FindPortForm(text);
  if (form == nullptr) return {PortKind::kDevice, std::string(text)};
  const PortKind kind = form->network ? PortKind::kNetwork : PortKind::kVirtual;
  if (!form->rest) return {kind, ""};
  const std::string_view rest = text.substr(form->prefix.size());
  if (rest.empty()) return {PortKind::kInvalid, std::string(text)};
  // A network value keeps its prefix for the check at opening; a virtual port keeps only the
  // link's path.
  return {kind, std::string(form->network ? text : rest)};
}

}  // namespace torbel::host
