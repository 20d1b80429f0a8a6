// SPDX-License-Identifier: GPL-3.0-or-later
// The numbered console texts: one text per number, the first added kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>

namespace torbel::catalog {

class MessageTable {
 public:
  static constexpr int16_t kAdded = 0;
  static constexpr int16_t kDuplicate = 1;
  static constexpr int16_t kOutOfMemory = -2;

  // Adds a copy of the text under the number. A number already present is refused (kDuplicate)
  // and keeps its text; kOutOfMemory when the copy cannot be allocated.
  int16_t AddMessage(uint16_t number, std::string_view text);
  // The text of the number, or nullptr. Valid until the next FreeMessages.
  const std::string* LookupMessage(uint16_t number) const;
  // Releases every entry; the table is empty afterwards.
  void FreeMessages();
  bool Empty() const { return entries_.empty(); }
  // Limits the bytes that the texts, each with its terminator, may hold in all, as the heap of a
  // small DOS machine does; an add beyond it fails as out of memory. Unlimited at start.
  void SetCapacity(size_t bytes) { capacity_ = bytes; }

 private:
  struct Entry {
    uint16_t number;
    std::string text;
  };
  std::forward_list<Entry> entries_;  // newest first
  size_t capacity_ = SIZE_MAX;
  size_t used_ = 0;
};

// The built-in English text of a message number, or nullptr (numbers 1 to 24, 7 excepted).
const char* BuiltInMessage(uint16_t number);
// Adds the built-in English texts 1 to 24 in ascending order, ignoring the results.
void AddBuiltInMessages(MessageTable& table);

}  // namespace torbel::catalog
