// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/port_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace torbel::net {
namespace {

// Checks how a port value is matched to its form by prefix, and how the help text is built from
// the same table of forms. A value without a known prefix yields no form and counts as a device
// path; matching is case-sensitive, and the colon is part of the prefix.
struct FormCase {
  const char* value;
  const char* usage;  // of the form found, or nullptr for a device path
};

TEST(PortForms, EachValueTakesTheFormOfItsPrefix) {
  // clang-format off
  const FormCase cases[] = {
      {"/dev/ttyUSB0",           nullptr},
      {"pty",                    "pty"},
      {"ptyx",                   nullptr},  // "pty" is a form only on its own
      {"pty:",                   "pty:PATH"},
      {"pty:/tmp/com1",          "pty:PATH"},
      {"tcp:host:1",             "tcp:HOST:PORT"},
      {"tcp-listen:5555",        "tcp-listen:[ADDR:]PORT"},
      {"rfc2217:box:2217",       "rfc2217:HOST:PORT"},
      {"TCP:host:1",             nullptr},
      {"tcpx:host:1",            nullptr},
  };
  // clang-format on
  for (const FormCase& c : cases) {
    const PortForm* form = FindPortForm(c.value);
    if (c.usage == nullptr) {
      EXPECT_EQ(form, nullptr) << c.value;
    } else {
      // ASSERT rather than EXPECT, since form is dereferenced next.
      ASSERT_NE(form, nullptr) << c.value;
      EXPECT_EQ(form->usage, c.usage) << c.value;
    }
  }
}

TEST(PortForms, TheHelpListsEveryFormOnceAndTheVirtualOnesOnlyWhenAsked) {
  const std::string server = PortFormsHelp("  ", true);
  const std::string client = PortFormsHelp("  ", false);
  for (const PortForm& form : kPortForms) {
    const std::string line =
        "  " + std::string(form.usage) + ": " + std::string(form.meaning) + "\n";
    EXPECT_NE(server.find(line), std::string::npos) << form.usage;
    // Without the virtual forms, a line must be present exactly when its form is marked network.
    EXPECT_EQ(client.find(line) != std::string::npos, form.network) << form.usage;
    // Keeps the two columns of the table in step: the usage shown has to begin with the prefix
    // that is matched.
    EXPECT_TRUE(form.usage.starts_with(form.prefix)) << form.usage;
  }
}

}  // namespace
}  // namespace torbel::net
