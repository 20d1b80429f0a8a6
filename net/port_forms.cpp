// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/port_forms.h"

namespace torbel::net {

// Matches port names against kPortForms and writes the help from the same table. A form without
// `rest` must match whole: "pty" is kPty, "pty:x" is kPtyLink and "ptyx" is neither.
const PortForm* FindPortForm(std::string_view value) {
  for (const PortForm& form : kPortForms) {
    if (form.rest ? value.starts_with(form.prefix) : value == form.prefix) return &form;
  }
  return nullptr;
}

std::string PortFormsHelp(std::string_view indent, bool with_virtual) {
  std::string text;
  for (const PortForm& form : kPortForms) {
    if (!form.network && !with_virtual) continue;
    text.append(indent).append(form.usage).append(": ").append(form.meaning).append("\n");
  }
  return text;
}

}  // namespace torbel::net
