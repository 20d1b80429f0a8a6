// SPDX-License-Identifier: GPL-3.0-or-later
// A catalogue over one in-memory TORBEL.MSG beside the program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog/catalogue.h"
#include "tests/catalog/memory_dos.h"

namespace torbel::catalog::testing {

// Gives catalogue tests a Catalogue that reads its file from memory: a test hands the file's bytes
// to Open, then reads lines or loads a language and looks at the table. The two paths share a
// folder, because the catalogue is looked for beside the program.
inline constexpr char kProgramPath[] = "opt/torbel/torbel";
inline constexpr char kCataloguePath[] = "opt/torbel/TORBEL.MSG";

// Names parameterised cases after their `name` field.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& case_info) {
  return case_info.param.name;
}

struct CatalogueFixture : ::testing::Test {
  MessageTable table;
  MemoryDos dos;
  RecordingConsole console;
  // Built from the three members above, so it must stay declared after them.
  Catalogue catalogue{dos, console, table};
  std::shared_ptr<HostFile> file;

  void Open(std::string bytes) {
    file = dos.AddHostFile(kCataloguePath, std::move(bytes));
    // A failed ASSERT leaves only Open, not the test that called it.
    ASSERT_EQ(catalogue.OpenCatalogue("TORBEL.MSG", kProgramPath), 0);
  }
  std::string Text(uint16_t number) const {
    const std::string* text = table.LookupMessage(number);
    // Tells a missing message from one whose text is empty.
    return text ? *text : "<none>";
  }
};

}  // namespace torbel::catalog::testing
