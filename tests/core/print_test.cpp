// SPDX-License-Identifier: GPL-3.0-or-later
// Printing a numbered message: its text is the format, the caller's arguments fill it.
#include <gtest/gtest.h>

#include <cstdint>

#include "catalog/format.h"
#include "catalog/message_table.h"
#include "core/context.h"
#include "tests/fake/fake_platform.h"

namespace torbel::core {
namespace {

// Prints numbered messages through a context built on a fake platform and compares the text that
// reaches the fake console. Each test fills the context's message table before it calls Print. The
// fake has to be declared ahead of the context, which is built from it.
class PrintTest : public ::testing::Test {
 protected:
  fake::FakePlatform fake;
  Context context{fake.platform};
};

TEST_F(PrintTest, MessageFiveNamesThePortAndLeavesAnEmptyLine) {
  catalog::AddBuiltInMessages(context.messages);
  context.Print(5, {2});
  EXPECT_EQ(fake.console.output, "TORBEL running on COM2.\n\n");
  // Console output accumulates, so the first message's text is expected again in front of this
  // one.
  context.Print(3, {catalog::FormatArg::Character('D')});
  EXPECT_EQ(fake.console.output, "TORBEL running on COM2.\n\nError: Cannot select drive D:.\n\a");
}

TEST_F(PrintTest, MissingNumberPrintsNothing) {
  catalog::AddBuiltInMessages(context.messages);
  context.Print(7, {"x"});
  context.Print(25, {});
  EXPECT_EQ(fake.console.output, "");
}

TEST_F(PrintTest, EmptyTextPrintsNothing) {
  EXPECT_EQ(context.messages.AddMessage(9, ""), catalog::MessageTable::kAdded);
  context.Print(9, {1});
  EXPECT_EQ(fake.console.output, "");
}

TEST_F(PrintTest, FreedTablePrintsNothing) {
  catalog::AddBuiltInMessages(context.messages);
  context.messages.FreeMessages();
  // The range takes in 3 and 5, which do print text while the table is filled.
  for (uint16_t number = 0; number <= 30; ++number) context.Print(number, {"x"});
  EXPECT_EQ(fake.console.output, "");
}

}  // namespace
}  // namespace torbel::core
