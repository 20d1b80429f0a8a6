// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/message_table.h"

#include <gtest/gtest.h>

namespace torbel::catalog::testing {
namespace {

TEST(MessageTable, SecondAddOfANumberIsRefusedAndKeepsTheFirst) {
  MessageTable table;
  EXPECT_EQ(table.AddMessage(5, "first"), MessageTable::kAdded);
  EXPECT_EQ(table.AddMessage(5, "second"), MessageTable::kDuplicate);
  ASSERT_NE(table.LookupMessage(5), nullptr);
  EXPECT_EQ(*table.LookupMessage(5), "first");
}

TEST(MessageTable, EmptyTextIsAnEntry) {
  MessageTable table;
  EXPECT_EQ(table.AddMessage(9, ""), MessageTable::kAdded);
  ASSERT_NE(table.LookupMessage(9), nullptr);
  EXPECT_EQ(*table.LookupMessage(9), "");
  EXPECT_EQ(table.AddMessage(9, "x"), MessageTable::kDuplicate);
}

TEST(MessageTable, KeepsItsOwnCopy) {
  MessageTable table;
  std::string text = "Opening %s\n";
  table.AddMessage(19, text);
  text[0] = 'X';
  EXPECT_EQ(*table.LookupMessage(19), "Opening %s\n");
}

TEST(MessageTable, AnySixteenBitNumber) {
  MessageTable table;
  for (uint16_t number : {0, 7, 25, 0x7FFF, 0x8000, 0xFFFF}) {
    EXPECT_EQ(table.AddMessage(number, std::to_string(number)), MessageTable::kAdded);
  }
  for (uint16_t number : {0, 7, 25, 0x7FFF, 0x8000, 0xFFFF}) {
    ASSERT_NE(table.LookupMessage(number), nullptr) << number;
    EXPECT_EQ(*table.LookupMessage(number), std::to_string(number));
  }
  EXPECT_EQ(table.LookupMessage(1), nullptr);
}

TEST(MessageTable, FreeEmptiesAndFindsNothingAfterwards) {
  MessageTable table;
  AddBuiltInMessages(table);
  table.FreeMessages();
  EXPECT_TRUE(table.Empty());
  for (uint16_t number = 0; number <= 30; ++number) {
    EXPECT_EQ(table.LookupMessage(number), nullptr);
  }
  table.FreeMessages();
  EXPECT_EQ(table.AddMessage(5, "again"), MessageTable::kAdded);
}

TEST(MessageTable, OutOfMemoryAddsNothing) {
  MessageTable table;
  table.SetCapacity(6);
  EXPECT_EQ(table.AddMessage(1, "12345"), MessageTable::kAdded);  // 6 bytes with terminator
  EXPECT_EQ(table.AddMessage(2, ""), MessageTable::kOutOfMemory);
  EXPECT_EQ(table.LookupMessage(2), nullptr);
  // The check for a present number comes first.
  EXPECT_EQ(table.AddMessage(1, "x"), MessageTable::kDuplicate);
  table.FreeMessages();
  EXPECT_EQ(table.AddMessage(2, "12345"), MessageTable::kAdded);
}

TEST(BuiltInMessages, NumbersOneToTwentyFourWithoutSeven) {
  MessageTable table;
  AddBuiltInMessages(table);
  for (uint16_t number = 0; number <= 30; ++number) {
    const bool built_in = number >= 1 && number <= 24 && number != 7;
    ASSERT_EQ(BuiltInMessage(number) != nullptr, built_in) << number;
    if (built_in) {
      ASSERT_NE(table.LookupMessage(number), nullptr) << number;
      EXPECT_EQ(*table.LookupMessage(number), BuiltInMessage(number));
    } else {
      EXPECT_EQ(table.LookupMessage(number), nullptr) << number;
    }
  }
}

TEST(BuiltInMessages, UsageTextStartsAndEndsWithTwoLineFeeds) {
  const std::string usage = BuiltInMessage(2);
  EXPECT_EQ(usage.substr(0, 10), "\n\nUsage:  ");
  EXPECT_EQ(usage.substr(usage.size() - 3), ")\n\n");
  EXPECT_NE(usage.find("         -l=language selects and sets default language.  Use only once.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace torbel::catalog::testing
